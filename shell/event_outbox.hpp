#pragma once
// The events on their way to one window's page. A run of Claude Code can send thousands of
// stream events a second; one script call each would keep the page's only thread busy
// taking them in and leave it no time to draw. So events wait here and go to the page
// together, at most once per frame of the window, in the order they were sent.
// Main loop only; no GTK here, so it can be tested without a display.
#include <string>
#include <vector>

namespace lumivane::shell {

struct PageEvent {
  std::string name;
  std::string payload;  // JSON text

  bool operator==(const PageEvent&) const = default;
};

// One delivery as the page API takes it: the text of a JSON array of strings, each event's
// name followed by its payload's JSON text. The script call's arguments can carry strings
// but no lists, and one text is parsed in one go.
std::string batch_text(const std::vector<PageEvent>& batch);

class EventOutbox {
 public:
  // Queues an event. True when the caller must now arrange a delivery: the page is ready
  // and no delivery is arranged yet.
  [[nodiscard]] bool push(std::string name, std::string payload);

  // The page's listeners are in place. True when the caller must arrange a delivery for
  // what waited.
  [[nodiscard]] bool page_ready();

  // A new document replaces the page: events wait for it to be ready.
  void page_gone();

  // The events of one delivery, all that waited, in order; none while the page is not ready.
  // A delivery may be arranged again after this.
  std::vector<PageEvent> take();

  bool ready() const { return ready_; }
  bool empty() const { return queue_.empty(); }

 private:
  bool ready_ = false;
  bool arranged_ = false;
  std::vector<PageEvent> queue_;
};

}  // namespace lumivane::shell

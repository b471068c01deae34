#pragma once
// The events on their way to one window's page. A run of Claude Code can send thousands of
// stream events a second; one script call each would keep the page's only thread busy
// taking them in and leave it no time to draw. So events wait here and go to the page
// together, at most once per frame of the window, in the order they were sent. One delivery
// carries at most a frame's worth (`kMaxEvents` events, `kMaxBytes` of text): the rest waits
// for a later frame, and the next delivery goes only once the page has taken the last one,
// so a flood never hands the page more than it can take in between two of its frames.
// Main loop only; no GTK here, so it can be tested without a display.
#include <cstddef>
#include <deque>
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
  // What one delivery carries at most. An event larger than kMaxBytes goes alone.
  static constexpr std::size_t kMaxEvents = 250;
  static constexpr std::size_t kMaxBytes = 128 * 1024;

  // Queues an event. True when the caller must now arrange a delivery: the page is ready,
  // takes no delivery now, and none is arranged yet.
  [[nodiscard]] bool push(std::string name, std::string payload);

  // The page's listeners are in place. True when the caller must arrange a delivery for
  // what waited.
  [[nodiscard]] bool page_ready();

  // A new document replaces the page: events wait for it to be ready. A delivery to the old
  // document will not be answered for.
  void page_gone();

  // The events of one delivery, the first that waited, in order, within the limits above;
  // none while the page is not ready. Until `taken`, no further delivery is arranged.
  std::vector<PageEvent> take();

  // The page has taken the last delivery. True when the caller must arrange the next one.
  [[nodiscard]] bool taken();

  bool ready() const { return ready_; }
  bool empty() const { return queue_.empty(); }

 private:
  // Arranges a delivery when one is due: the page is ready, events wait, none is arranged
  // and the page holds none.
  bool arrange();

  bool ready_ = false;
  bool arranged_ = false;
  bool with_page_ = false;
  std::deque<PageEvent> queue_;
};

}  // namespace lumivane::shell

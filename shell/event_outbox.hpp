#pragma once
// The events on their way to one window's page. A run of Claude Code can send thousands of
// stream events a second; one script call each would keep the page's only thread busy
// taking them in and leave it no time to draw. So events wait here and go to the page
// together, at most once per frame of the window, in the order they were sent. One delivery
// carries what the page can take in within `kPageBudgetMs`, judged by the time it took over the
// last delivery (the page says how long its listeners ran), and at most `kMaxBytes` of text:
// the rest waits for a later frame, and the next delivery goes only once the page has taken the
// last one, so a flood never holds the page much longer than the budget between two of its
// frames. A fixed count instead made a fast page wait a frame or more per few hundred events
// (most of a long run's catch-up), and let a slow one spend far longer than a frame on them.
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
  // The time the page may spend taking in one delivery. Its frame also draws what it took
  // in, so this stays well below the longest frame a user should see (200 ms) even when the
  // page's time per event doubles between two deliveries, and it is large enough that a flood
  // needs few deliveries, each of which waits for a frame of the window and the page's answer.
  static constexpr double kPageBudgetMs = 40;
  // The first delivery, before the page has said how long it takes, carries at most this many.
  static constexpr std::size_t kFirstEvents = 250;
  // A delivery carries at least this many, however slow the page was (progress under any
  // load), at most this many times as many as the last one (one quick delivery of a few
  // cheap events says little about a flood's), and never more than kMaxEvents.
  static constexpr std::size_t kMinEvents = 16;
  static constexpr std::size_t kMaxGrowth = 4;
  static constexpr std::size_t kMaxEvents = 20'000;
  // An event larger than kMaxBytes goes alone.
  static constexpr std::size_t kMaxBytes = 512 * 1024;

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

  // The page has taken the last delivery, its listeners running `page_ms` milliseconds (as
  // the page measures, to its clock's resolution), or the call failed (no time: the next
  // delivery keeps the last one's size). True when the caller must arrange the next one.
  [[nodiscard]] bool taken();
  [[nodiscard]] bool taken(double page_ms);

  // How many events the next delivery carries at most.
  std::size_t limit() const { return limit_; }

  bool ready() const { return ready_; }
  bool empty() const { return queue_.empty(); }

 private:
  // Arranges a delivery when one is due: the page is ready, events wait, none is arranged
  // and the page holds none.
  bool arrange();

  bool ready_ = false;
  bool arranged_ = false;
  bool with_page_ = false;
  std::size_t sent_ = 0;  // events in the delivery the page holds
  std::size_t limit_ = kFirstEvents;
  std::deque<PageEvent> queue_;
};

}  // namespace lumivane::shell

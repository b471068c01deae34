#pragma once
// When the shell asks a page's process to give memory back after a run (page_relief.hpp).
#include <chrono>
#include <optional>

namespace lumivane::shell {

// When the one relief of an ended run is due: once the windows have been at rest for `rest`
// (the caller says when they last were not: a delivery, a message from a page, the user's
// input), only while no run is going on, and only once per ended run. A run may be silent
// for longer than the rest (a long tool call): its quiet is no rest, as the release would
// hold the page and leave it to draw the run's next output with cold code.
class ReliefSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ReliefSchedule(Clock::duration rest) : rest_(rest) {}

  void work_started() { working_ = true; }
  void work_ended() {
    working_ = false;
    owed_ = true;
  }
  // How long until it is due, counted from the page's last activity: zero when it is due
  // now; nullopt when none is owed or a run is going on.
  std::optional<Clock::duration> wait(Clock::time_point now, Clock::time_point last_activity) const;
  // It was asked for: nothing more is owed until the next run ends.
  void asked() { owed_ = false; }

 private:
  Clock::duration rest_;
  bool owed_ = false;
  bool working_ = false;
};

}  // namespace lumivane::shell

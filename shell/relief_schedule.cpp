/*
 * Computes the wait before an owed relief, counted from the last activity.
 */
#include "shell/relief_schedule.hpp"

namespace lumivane::shell {

std::optional<ReliefSchedule::Clock::duration> ReliefSchedule::wait(Clock::time_point now,
                                                                    Clock::time_point last_activity) const {
  if (!owed_ || working_) return std::nullopt;
  const auto due = last_activity + rest_;
  // With a rest of 2 s and activity 0.5 s ago, it waits 1.5 s.
  return now >= due ? Clock::duration::zero() : due - now;
}

}  // namespace lumivane::shell

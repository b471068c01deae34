// When the one relief after a run is due: only after a run has ended, only once the page has
// rested, never while a run is going on, and once per run.
#include "shell/relief_schedule.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivane::shell {
namespace {

using namespace std::chrono_literals;
using Clock = ReliefSchedule::Clock;

// Steps at a time in seconds: "started@t" a run begins, "ended@t" it ends, "busy@t" the page
// gets events or sends a message, "ask@t" the shell looks whether the relief is due and asks
// for it when it is.
// Answers, for each "ask", the seconds left ("3") , "now" (asked), or "-" (none owed).
std::vector<std::string> replay(const std::vector<std::string>& steps) {
  ReliefSchedule schedule(3s);
  const Clock::time_point start{};
  Clock::time_point last = start;
  std::vector<std::string> out;
  for (const auto& s : steps) {
    auto at = s.find('@');
    auto when = start + std::chrono::seconds(std::stoi(s.substr(at + 1)));
    auto what = s.substr(0, at);
    if (what == "started") {
      schedule.work_started();
    } else if (what == "ended") {
      schedule.work_ended();
    } else if (what == "busy") {
      last = when;
    } else {
      auto wait = schedule.wait(when, last);
      if (!wait) {
        out.emplace_back("-");
      } else if (*wait == Clock::duration::zero()) {
        schedule.asked();
        out.emplace_back("now");
      } else {
        out.push_back(std::to_string(std::chrono::duration_cast<std::chrono::seconds>(*wait).count()));
      }
    }
  }
  return out;
}

TEST(ReliefSchedule, IsOwedOncePerEndedRunAfterThePageRests) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    std::vector<std::string> asks;
  };
  const std::vector<Case> cases = {
      {"nothing is owed before a run ends", {"busy@1", "ask@10"}, {"-"}},
      {"a page already at rest is relieved at once", {"busy@1", "ended@10", "ask@10"}, {"now"}},
      {"a busy page first rests", {"ended@10", "busy@11", "ask@11", "ask@13", "ask@14"}, {"3", "1", "now"}},
      {"each delivery postpones it",
       {"ended@10", "busy@11", "ask@13", "busy@13", "ask@14", "ask@16"},
       {"1", "2", "now"}},
      {"once per run, never again at rest", {"ended@10", "ask@20", "ask@30", "ask@300"}, {"now", "-", "-"}},
      {"the next run owes one more",
       {"ended@10", "ask@20", "busy@40", "ended@50", "ask@50", "ask@60"},
       {"now", "now", "-"}},
      {"runs ended before it was asked owe one", {"ended@10", "busy@11", "ended@12", "ask@20", "ask@30"}, {"now", "-"}},
      {"a run's quiet is no rest: what the run before owes waits for its end",
       {"ended@10", "started@11", "busy@11", "ask@20", "ask@100", "ended@100", "busy@100", "ask@101", "ask@103"},
       {"-", "-", "2", "now"}},
      {"a relief waiting for its time finds the next run going on",
       {"ended@10", "busy@10", "ask@11", "started@12", "ask@13", "ended@20", "busy@20", "ask@23", "ask@30"},
       {"2", "-", "now", "-"}},
      {"a run begun and ended owes one", {"started@1", "ask@10", "ended@20", "ask@20"}, {"-", "now"}},
  };
  for (const auto& c : cases) EXPECT_EQ(replay(c.steps), c.asks) << c.what;
}

}  // namespace
}  // namespace lumivane::shell

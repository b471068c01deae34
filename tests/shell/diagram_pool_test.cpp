// What decides about the diagram processes, over a link of fake processes and a fake clock:
// every time it keeps is checked to the millisecond, without waiting for any.
#include "shell/diagram_pool.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/diagram_wire.hpp"

namespace lumivane::shell {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

struct FakeLink : DiagramLink {
  struct Process {
    ms started;
    std::vector<std::string> sent;
    std::vector<ms> sent_at;
    bool input_closed = false;
    std::optional<ms> killed;  // when
  };
  struct Timer {
    Clock::time_point at;
    std::function<void()> fire;
  };

  Clock::time_point origin{};
  Clock::time_point t{};
  std::map<ProcessId, Process> processes;
  std::map<TimerId, Timer> timers;
  ProcessId last_process = 0;
  TimerId last_timer = 0;

  ms elapsed() const { return std::chrono::duration_cast<ms>(t - origin); }

  Result<ProcessId> start() override {
    processes[++last_process].started = elapsed();
    return last_process;
  }
  void send(ProcessId p, std::string line) override {
    processes.at(p).sent.push_back(std::move(line));
    processes.at(p).sent_at.push_back(elapsed());
  }
  void close_input(ProcessId p) override { processes.at(p).input_closed = true; }
  void kill(ProcessId p) override {
    auto& process = processes.at(p);
    if (!process.killed) process.killed = elapsed();
  }
  Clock::time_point now() const override { return t; }
  TimerId after(ms wait, std::function<void()> fire) override {
    timers[++last_timer] = Timer{t + wait, std::move(fire)};
    return last_timer;
  }
  void cancel(TimerId timer) override { timers.erase(timer); }

  // The clock moves on by `by`, each timer firing at its moment.
  void pass(ms by) {
    auto until = t + by;
    for (;;) {
      auto next = timers.end();
      for (auto it = timers.begin(); it != timers.end(); ++it) {
        if (it->second.at <= until && (next == timers.end() || it->second.at < next->second.at)) next = it;
      }
      if (next == timers.end()) break;
      t = next->second.at;
      auto fire = std::move(next->second.fire);
      timers.erase(next);
      fire();
    }
    t = until;
  }

  bool alive(ProcessId p) const { return processes.count(p) && !processes.at(p).killed; }
  std::vector<ProcessId> living() const {
    std::vector<ProcessId> out;
    for (const auto& [id, process] : processes) {
      if (!process.killed && !process.input_closed) out.push_back(id);
    }
    return out;
  }
};

struct Pool {
  static constexpr DiagramTimes kTimes{.load = 10s, .draw = 3s, .rest = 60s};
  FakeLink link;
  DiagramPool pool{link, kTimes, 2};
  std::map<std::string, std::string> answers;  // by source: "png", "later", or the error
  std::map<std::string, ms> answered_at;

  void draw(const std::string& source, const std::string& entry = "e1") {
    pool.draw(DiagramRequest{source, false, 1, entry, false}, [this, source](Result<ojson> a) {
      answers[source] = !a ? a.error() : a->contains("later") ? "later" : a->begin().key();
      answered_at[source] = link.elapsed();
    });
  }
  void ready(DiagramLink::ProcessId p) { pool.on_line(p, R"({"ready":true})"); }
  // The drawing a process was given last: its id and source.
  std::pair<unsigned long long, std::string> asked(DiagramLink::ProcessId p) {
    auto ask = decode_ask(link.processes.at(p).sent.back());
    return {ask->id, ask->source};
  }
  std::size_t sent(DiagramLink::ProcessId p) { return link.processes.at(p).sent.size(); }
  void answer(DiagramLink::ProcessId p) {
    pool.on_line(p, R"({"id":)" + std::to_string(asked(p).first) + R"(,"png":"x","width":1,"height":1,"scale":1})");
  }
};

TEST(DiagramPool, TwoDrawingsAreMadeAtOnceEachInAProcessOfItsOwn) {
  Pool p;
  p.draw("a");
  EXPECT_EQ(p.link.processes.size(), 1u);  // one drawing: one process
  p.draw("b");
  p.draw("c");
  ASSERT_EQ(p.link.processes.size(), 2u);  // never a third
  p.ready(1);
  p.ready(2);
  EXPECT_EQ(p.asked(1).second, "a");
  EXPECT_EQ(p.asked(2).second, "b");
  p.answer(2);
  EXPECT_EQ(p.answers["b"], "png");
  EXPECT_EQ(p.asked(2).second, "c");
  p.answer(1);
  p.answer(2);
  EXPECT_EQ(p.answers, (std::map<std::string, std::string>{{"a", "png"}, {"b", "png"}, {"c", "png"}}));
  EXPECT_EQ(p.link.processes.size(), 2u);
}

// Three diagrams that run past their time, then six small ones, in one answer: each slow one
// ends its process and is answered "later", and the six are all drawn.
TEST(DiagramPool, ADrawingPastItsTimeEndsItsProcessAndTheOthersAreEachDrawn) {
  Pool p;
  for (int i = 0; i < 3; ++i) p.draw("slow " + std::to_string(i));
  for (int i = 0; i < 6; ++i) p.draw("small " + std::to_string(i));
  // Each process is up in 100 ms and draws a small diagram in 100 ms; a slow one never ends.
  std::set<DiagramLink::ProcessId> up;
  for (int step = 0; step < 200 && p.answers.size() < 9; ++step) {
    for (auto id : p.link.living()) {
      if (!up.count(id)) {
        up.insert(id);
        p.ready(id);
      } else if (p.sent(id) && p.asked(id).second.starts_with("small") && !p.answers.count(p.asked(id).second)) {
        p.answer(id);
      }
    }
    p.link.pass(100ms);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p.answers["slow " + std::to_string(i)], "later") << i;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p.answers["small " + std::to_string(i)], "png") << i;
  // Each slow one was given its 3 s, and its process killed then.
  int killed = 0;
  for (const auto& [id, process] : p.link.processes) {
    if (!process.killed) continue;
    ++killed;
    EXPECT_TRUE(decode_ask(process.sent.back())->source.starts_with("slow"));
    EXPECT_EQ(*process.killed - process.sent_at.back(), 3s);
  }
  EXPECT_EQ(killed, 3);
}

TEST(DiagramPool, ADrawingIsGivenItsTimeAndNoMore) {
  Pool p;
  p.draw("slow");
  p.link.pass(1s);  // the process's start is not the drawing's time
  p.ready(1);
  p.link.pass(2'999ms);
  EXPECT_FALSE(p.link.processes.at(1).killed);
  p.link.pass(1ms);
  EXPECT_EQ(p.link.processes.at(1).killed, 4s);
  EXPECT_EQ(p.answers["slow"], "later");
  // Not an end of the process's own: the next drawing starts one at once.
  p.draw("next");
  EXPECT_EQ(p.link.processes.size(), 2u);
}

// Lost at 2 s of its 3 with its process, a drawing has 1 s left in the next.
TEST(DiagramPool, ADrawingLostWithItsProcessIsChargedTheTimeItUsed) {
  Pool p;
  p.draw("crashes");
  p.ready(1);
  p.link.pass(2s);
  p.pool.on_exit(1, "was killed (signal 9)");
  EXPECT_TRUE(p.answers.empty());
  p.link.pass(250ms);
  ASSERT_EQ(p.link.processes.size(), 2u);
  p.ready(2);
  EXPECT_EQ(p.asked(2).second, "crashes");
  p.link.pass(999ms);
  EXPECT_FALSE(p.link.processes.at(2).killed);
  p.link.pass(1ms);
  EXPECT_TRUE(p.link.processes.at(2).killed);
  EXPECT_EQ(p.answers["crashes"], "later");
}

// A process that ends unasked is started again only after 250 ms, 500 ms, 1 s; after four
// such ends in a row the drawings waiting are answered "later", and nothing is started until a
// drawing is asked for again.
TEST(DiagramPool, AProcessEndingUnaskedIsStartedAgainLaterEachTimeAndGivenUpOnAfterFour) {
  Pool p;
  p.draw("a");
  std::vector<ms> waits;
  for (DiagramLink::ProcessId id = 1; id <= 4; ++id) {
    auto ended = p.link.elapsed();
    p.pool.on_exit(id, "ended (status 2)");
    p.link.pass(5s);
    if (p.link.processes.count(id + 1)) waits.push_back(p.link.processes.at(id + 1).started - ended);
  }
  EXPECT_EQ(waits, (std::vector<ms>{250ms, 500ms, 1000ms}));
  EXPECT_EQ(p.answers["a"], "later");
  EXPECT_EQ(p.link.processes.size(), 4u);
  p.link.pass(60s);
  EXPECT_EQ(p.link.processes.size(), 4u);
  // Asked again: a process at once.
  p.draw("b");
  EXPECT_EQ(p.link.processes.size(), 5u);
}

TEST(DiagramPool, ADrawingAnsweredEndsTheRunOfEnds) {
  Pool p;
  p.draw("a");
  p.pool.on_exit(1, "ended (status 2)");
  p.link.pass(250ms);
  p.pool.on_exit(2, "ended (status 2)");
  p.link.pass(500ms);
  p.ready(3);
  p.answer(3);
  p.draw("b");
  p.pool.on_exit(3, "ended (status 2)");
  p.link.pass(249ms);
  EXPECT_EQ(p.link.processes.size(), 3u);
  p.link.pass(1ms);
  EXPECT_EQ(p.link.processes.size(), 4u);
}

TEST(DiagramPool, AProcessRestingIsToldToEndAndKilledIfItHasNotAfterItsGrace) {
  for (bool ends_by_itself : {false, true}) {
    SCOPED_TRACE(ends_by_itself);
    Pool p;
    p.draw("a");
    p.ready(1);
    p.answer(1);
    p.link.pass(59'999ms);
    EXPECT_FALSE(p.link.processes.at(1).input_closed);
    p.link.pass(1ms);
    EXPECT_TRUE(p.link.processes.at(1).input_closed);
    p.link.pass(4'999ms);
    EXPECT_FALSE(p.link.processes.at(1).killed);
    if (ends_by_itself) p.pool.on_exit(1, "ended (status 0)");
    p.link.pass(1ms);
    EXPECT_EQ(p.link.processes.at(1).killed.has_value(), !ends_by_itself);
    EXPECT_TRUE(p.link.timers.empty());
  }
}

// The second process draws an answer's many diagrams beside the first, and is let go sooner.
TEST(DiagramPool, TheFirstProcessRestsAMinuteTheOtherTenSeconds) {
  Pool p;
  p.draw("a");
  p.draw("b");
  p.ready(1);
  p.ready(2);
  p.answer(1);
  p.answer(2);
  p.link.pass(9'999ms);
  EXPECT_FALSE(p.link.processes.at(2).input_closed);
  p.link.pass(1ms);
  EXPECT_TRUE(p.link.processes.at(2).input_closed);
  EXPECT_FALSE(p.link.processes.at(1).input_closed);
  p.link.pass(50s);
  EXPECT_TRUE(p.link.processes.at(1).input_closed);
}

TEST(DiagramPool, EveryProcessHeldIsKilledWithThePool) {
  FakeLink link;
  {
    DiagramPool pool(link, Pool::kTimes, 2);
    pool.draw(DiagramRequest{"a", false, 1, "e1", false}, [](Result<ojson>) {});
    pool.on_line(1, R"({"ready":true})");
    pool.on_line(1, R"({"id":1,"png":"x","width":1,"height":1,"scale":1})");
    link.pass(60s);  // resting: told to end
    pool.draw(DiagramRequest{"b", false, 1, "e1", false}, [](Result<ojson>) {});
    ASSERT_EQ(link.processes.size(), 2u);
    EXPECT_FALSE(link.processes.at(1).killed);
  }
  EXPECT_TRUE(link.processes.at(1).killed);
  EXPECT_TRUE(link.processes.at(2).killed);
  EXPECT_TRUE(link.timers.empty());
}

// What a process says that it was not asked is the fault an unreadable line is: it is ended
// at the first such line, and what it was drawing is drawn by another.
TEST(DiagramPool, ALineNobodyAskedForEndsTheProcess) {
  for (const char* stray : {R"({"ready":true})", R"({"id":99,"png":"x","width":1,"height":1,"scale":1})",
                            R"({"id":99,"refused":"x"})", "not json"}) {
    SCOPED_TRACE(stray);
    Pool p;
    p.draw("a");
    p.ready(1);
    ASSERT_EQ(p.sent(1), 1u);
    p.pool.on_line(1, stray);
    EXPECT_TRUE(p.link.processes.at(1).killed);
    // Nothing more it says is heard.
    p.pool.on_line(1, R"({"id":1,"png":"x","width":1,"height":1,"scale":1})");
    EXPECT_TRUE(p.answers.empty());
    p.link.pass(250ms);
    p.ready(2);
    EXPECT_EQ(p.asked(2).second, "a");
    p.answer(2);
    EXPECT_EQ(p.answers["a"], "png");
  }
  // Before its page is up, an answer is a line nobody asked for too.
  Pool p;
  p.draw("a");
  p.pool.on_line(1, R"({"id":1,"png":"x","width":1,"height":1,"scale":1})");
  EXPECT_TRUE(p.link.processes.at(1).killed);
  EXPECT_TRUE(p.answers.empty());
}

TEST(DiagramPool, AProcessWhosePageDoesNotLoadInTimeIsKilledAndAnotherStarted) {
  Pool p;
  p.draw("a");
  p.link.pass(9'999ms);
  EXPECT_FALSE(p.link.processes.at(1).killed);
  p.link.pass(1ms);
  EXPECT_TRUE(p.link.processes.at(1).killed);
  p.link.pass(250ms);
  ASSERT_EQ(p.link.processes.size(), 2u);
}

}  // namespace
}  // namespace lumivane::shell

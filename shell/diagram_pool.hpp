#pragma once
// What decides about the diagram processes (diagrams.hpp): when one is started, which drawing
// it is given and for how long, when it rests and is ended, and what each drawing is answered.
// The processes themselves, the clock and the timers are the link's: the real one starts this
// program again as its diagram process (diagrams.cpp), the tests' is a fake, so that every
// time kept here can be checked without waiting for it. Main loop only; no GTK here.
//
// Up to `processes` drawings are made at once, each in a process of its own: a process is
// started when a drawing waits that no other will take, and ends after `rest` with nothing to
// draw, the first one, or `kOthersRest`, the others (its input is closed; one that has not
// ended `kEndGrace` later is killed). A drawing
// past its time ends its process (killed, with every process it started) and is answered
// "later". A process that ends unasked, or says what it was not asked (a line that does not
// read, a second "ready", an answer to a drawing it was not given), is ended and costs only
// the drawing it had, which waits again: processes are started again only when a drawing
// waits, after 250 ms, doubled at each such end in a row, and after four in a row the drawings
// waiting are answered "later".
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "shell/diagram_queue.hpp"

namespace lumivane::shell {

class DiagramLink {
 public:
  using ProcessId = std::uint64_t;
  using TimerId = std::uint64_t;  // never 0
  using Clock = std::chrono::steady_clock;

  virtual ~DiagramLink() = default;
  // Starts a diagram process: its id, or why it could not be started. Its lines, a fault in
  // its output and its end come to the pool until it is killed.
  virtual Result<ProcessId> start() = 0;
  virtual void send(ProcessId process, std::string line) = 0;
  // Its input ends: a process told so ends by itself.
  virtual void close_input(ProcessId process) = 0;
  // The process and every process it started end at once; nothing more is heard of it.
  virtual void kill(ProcessId process) = 0;
  virtual Clock::time_point now() const = 0;
  virtual TimerId after(std::chrono::milliseconds wait, std::function<void()> fire) = 0;
  virtual void cancel(TimerId timer) = 0;
};

class DiagramPool {
 public:
  using ms = std::chrono::milliseconds;
  using ProcessId = DiagramLink::ProcessId;

  static constexpr int kEndsBeforeGivingUp = 4;
  static constexpr ms kFirstWait{250};
  static constexpr ms kEndGrace{5'000};
  static constexpr ms kOthersRest{10'000};

  DiagramPool(DiagramLink& link, DiagramTimes times, int processes);
  // Every process still held, resting or ending, is killed.
  ~DiagramPool();
  DiagramPool(const DiagramPool&) = delete;
  DiagramPool& operator=(const DiagramPool&) = delete;

  // `done` gets the drawing (see DiagramProcess::draw).
  void draw(DiagramRequest request, Answer done);

  // From the link.
  void on_line(ProcessId process, std::string_view line);
  void on_fault(ProcessId process, const std::string& why);
  void on_exit(ProcessId process, const std::string& how);

 private:
  enum class Phase { Off, Starting, Ready, Drawing };
  struct Slot {
    Phase phase = Phase::Off;
    ProcessId process = 0;
    std::uint64_t drawing = 0;  // the queue's id of the drawing in flight
    DiagramLink::Clock::time_point since{};
    DiagramLink::TimerId deadline = 0;
    DiagramLink::TimerId rest = 0;
  };

  void pump();
  void pump_once();
  void start_process(Slot& slot);
  void start_drawing(Slot& slot);
  Slot* slot_of(ProcessId process);
  ms took(const Slot& slot) const;
  void cancel(DiagramLink::TimerId& timer);
  void clear(Slot& slot);
  void kill(Slot& slot);
  void fault(Slot& slot, const std::string& why);
  void ended_unasked(Slot& slot);
  void retire(Slot& slot);

  DiagramLink& link_;
  DiagramTimes times_;
  DiagramQueue queue_;
  std::vector<Slot> slots_;
  std::map<ProcessId, DiagramLink::TimerId> ending_;  // told to end: its kill after the grace
  int ends_ = 0;                                      // unasked ends in a row, no drawing answered
  DiagramLink::TimerId wait_ = 0;                     // no process is started before it fires
  bool pumping_ = false;
  bool pump_again_ = false;
};

}  // namespace lumivane::shell

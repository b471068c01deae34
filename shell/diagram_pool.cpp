#include "shell/diagram_pool.hpp"

#include <algorithm>

#include "core/logger.hpp"
#include "shell/diagram_wire.hpp"

namespace lumivane::shell {

namespace {

constexpr const char* kTarget = "lumivane_lib::diagrams";

}  // namespace

DiagramPool::DiagramPool(DiagramLink& link, DiagramTimes times, int processes)
    : link_(link), times_(times), queue_(times), slots_(static_cast<std::size_t>(std::max(processes, 1))) {}

DiagramPool::~DiagramPool() {
  cancel(wait_);
  for (auto& slot : slots_) {
    if (slot.process) kill(slot);
  }
  for (auto& [process, grace] : ending_) {
    link_.cancel(grace);
    link_.kill(process);
  }
}

void DiagramPool::draw(DiagramRequest request, Answer done) {
  queue_.add(std::move(request), std::move(done));
  pump();
}

// An answer may come back into the pool (a page asking again at once): what it asks is taken
// in the round under way.
void DiagramPool::pump() {
  if (pumping_) {
    pump_again_ = true;
    return;
  }
  pumping_ = true;
  do {
    pump_again_ = false;
    pump_once();
  } while (pump_again_);
  pumping_ = false;
}

void DiagramPool::pump_once() {
  for (auto& slot : slots_) {
    if (slot.phase == Phase::Ready && queue_.waiting()) start_drawing(slot);
  }
  // A process for each drawing that no ready or starting one will take, unless starts wait
  // after a process ended unasked.
  if (!wait_) {
    std::size_t taking =
        std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.phase == Phase::Starting; });
    for (auto& slot : slots_) {
      if (queue_.waiting() <= taking) break;
      if (slot.phase != Phase::Off) continue;
      start_process(slot);
      if (slot.phase != Phase::Starting) break;
      ++taking;
    }
  }
  for (auto& slot : slots_) {
    if (slot.phase == Phase::Ready && !slot.rest) {
      // The first process is the one kept for the next answer; the others draw an answer's
      // many diagrams beside it, and their memory is given back soon after.
      ms rest = &slot == &slots_.front() ? times_.rest : std::min(times_.rest, kOthersRest);
      slot.rest = link_.after(rest, [this, &slot] {
        slot.rest = 0;
        retire(slot);
      });
    }
  }
}

void DiagramPool::start_process(Slot& slot) {
  auto process = link_.start();
  if (!process) {
    log_warn(kTarget, "The diagram process could not be started: {}", process.error());
    queue_.answer_all_later("The diagram process could not be started");
    return;
  }
  slot.process = *process;
  slot.phase = Phase::Starting;
  slot.since = link_.now();
  slot.deadline = link_.after(times_.load, [this, &slot] {
    slot.deadline = 0;
    log_warn(kTarget, "The diagram process was ended: its page did not load in time");
    link_.kill(slot.process);
    ended_unasked(slot);
  });
}

void DiagramPool::start_drawing(Slot& slot) {
  auto next = queue_.start();
  if (!next) return;
  cancel(slot.rest);
  slot.phase = Phase::Drawing;
  slot.drawing = next->id;
  slot.since = link_.now();
  slot.deadline = link_.after(next->limit, [this, &slot] {
    slot.deadline = 0;
    log_warn(kTarget, "The diagram process was ended: a diagram took too long to lay out");
    auto drawing = slot.drawing;
    auto spent = took(slot);
    kill(slot);
    queue_.ran_out(drawing, spent);
    pump();
  });
  const DiagramRequest& r = *next->request;
  link_.send(slot.process, encode_ask(DiagramAsk{next->id, r.source, r.dark, r.scale, r.width}));
}

DiagramPool::Slot* DiagramPool::slot_of(ProcessId process) {
  auto it = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.process == process; });
  return process && it != slots_.end() ? &*it : nullptr;
}

DiagramPool::ms DiagramPool::took(const Slot& slot) const {
  return std::chrono::duration_cast<ms>(link_.now() - slot.since);
}

void DiagramPool::cancel(DiagramLink::TimerId& timer) {
  if (timer) link_.cancel(timer);
  timer = 0;
}

void DiagramPool::clear(Slot& slot) {
  cancel(slot.deadline);
  cancel(slot.rest);
  slot.phase = Phase::Off;
  slot.process = 0;
  slot.drawing = 0;
}

void DiagramPool::kill(Slot& slot) {
  link_.kill(slot.process);
  clear(slot);
}

void DiagramPool::on_line(ProcessId process, std::string_view line) {
  // A process told to end has nothing more to say.
  if (auto ending = ending_.find(process); ending != ending_.end()) {
    link_.cancel(ending->second);
    ending_.erase(ending);
    link_.kill(process);
    return;
  }
  Slot* slot = slot_of(process);
  if (!slot) return;
  auto reply = decode_reply(line);
  if (!reply) return fault(*slot, reply.error());
  if (reply->ready) {
    if (slot->phase != Phase::Starting) return fault(*slot, "it said it was ready again");
    cancel(slot->deadline);
    slot->phase = Phase::Ready;
    return pump();
  }
  if (slot->phase != Phase::Drawing || reply->id != slot->drawing)
    return fault(*slot, "it answered a drawing it was not given");
  cancel(slot->deadline);
  auto drawing = slot->drawing;
  auto spent = took(*slot);
  slot->phase = Phase::Ready;
  slot->drawing = 0;
  ends_ = 0;
  queue_.finish(drawing, std::move(reply->answer), spent);
  pump();
}

void DiagramPool::on_fault(ProcessId process, const std::string& why) {
  if (auto ending = ending_.find(process); ending != ending_.end()) {
    link_.cancel(ending->second);
    ending_.erase(ending);
    link_.kill(process);
    return;
  }
  if (Slot* slot = slot_of(process)) fault(*slot, why);
}

// The process says what this side cannot read, or what it was not asked: it is ended as if it
// had crashed, so that no flood of such lines holds the main loop.
void DiagramPool::fault(Slot& slot, const std::string& why) {
  log_warn(kTarget, "The diagram process was ended: {}", why);
  link_.kill(slot.process);
  ended_unasked(slot);
}

void DiagramPool::on_exit(ProcessId process, const std::string& how) {
  if (auto ending = ending_.find(process); ending != ending_.end()) {
    link_.cancel(ending->second);
    ending_.erase(ending);
    return;
  }
  Slot* slot = slot_of(process);
  if (!slot) return;
  log_warn(kTarget, "The diagram process {}", how);
  ended_unasked(*slot);
}

// The slot's process has ended or been killed without being asked to: what it was drawing waits
// again (or is answered, the second time), and processes are started again only when a drawing
// waits, after a wait.
void DiagramPool::ended_unasked(Slot& slot) {
  Phase was = slot.phase;
  auto drawing = slot.drawing;
  auto spent = took(slot);
  clear(slot);
  if (was == Phase::Drawing) queue_.lost(drawing, spent);
  cancel(wait_);
  if (++ends_ >= kEndsBeforeGivingUp) {
    ends_ = 0;
    queue_.answer_all_later("The diagram process could not be started");
    return;
  }
  if (queue_.waiting()) {
    wait_ = link_.after(kFirstWait * (1 << (ends_ - 1)), [this] {
      wait_ = 0;
      pump();
    });
  }
  // Another process may take what waits now.
  pump();
}

// After its rest: its input is closed, so it ends as it would when this program ends; one that
// has not ended after the grace is killed.
void DiagramPool::retire(Slot& slot) {
  ProcessId process = slot.process;
  link_.close_input(process);
  clear(slot);
  ending_[process] = link_.after(kEndGrace, [this, process] {
    ending_.erase(process);
    link_.kill(process);
  });
}

}  // namespace lumivane::shell

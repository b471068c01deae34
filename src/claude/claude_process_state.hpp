#pragma once
// The slot of the one running Claude Code child. Its contents belong to the Claude Code
// session code; start-up only creates it empty.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "claude/stream_translation.hpp"
#include "core/fifo_mutex.hpp"

namespace lumivane {

struct ClaudeRun;  // one started child with its readers and waiter (claude_child.cpp)

struct ClaudeProcessState {
  // Held only for short steps (a start, a cancel, a waiter's hand-over), never while a child
  // merely runs; waiters get it in the order they asked.
  FifoMutex mu;
  std::shared_ptr<ClaudeRun> run;  // the slot: empty, or the running child's run
  std::uint64_t next_run_id = 1;
  // What all runs of this start may add to the log file; each run's own share lies within it.
  const std::shared_ptr<LogBudget> all_runs_log = make_all_runs_log_budget();

  // Readers and waiters are threads of their own; this counts the live ones so that a
  // shutdown (or a test) can wait until none still reaches the application handle.
  std::mutex threads_mu;
  std::condition_variable threads_cv;
  int live_threads = 0;

  // Whether a Claude Code program understands "--system-prompt-snapshot", by path, size and
  // modification time: asking its --help costs a child per run otherwise.
  std::mutex probe_mu;
  std::map<std::string, bool> snapshot_flag_support;
};

}  // namespace lumivane

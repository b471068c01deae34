#pragma once
// The Claude Code child: one at a time, its output streamed to the pages as events.
//
// What the pages can rely on:
// - "claude:session-started" goes out before any "claude:stream" message of its run.
// - A child that ends by itself gets exactly one "claude:session-ended", after its output
//   has been read to the end. When it exits, every process left in its group is killed; one
//   that left the group may hold the pipes open, and is given up on after 2 s of silence.
//   A cancelled or replaced run gets none, and nothing of its output that is still in the
//   pipes reaches the pages after that.
// - Starting a run stops the previous child first, in the same step under the slot's lock,
//   so two runs started at the same moment leave exactly one child.
// - Stopping a child stops its whole process group: SIGTERM, SIGKILL after 3 s.
#include <chrono>
#include <memory>
#include <string>

#include "core/log_budget.hpp"
#include "core/process.hpp"
#include "core/result.hpp"
#include "runtime/app_handle.hpp"

namespace lumivane {

// Stops the running Claude Code child, if any (its whole process group), and waits for it.
// Used before a restart; quiet when there is none.
Result<void> stop_claude_child(AppHandle& app);
// The same for the pages' "cancel_claude_execution", with its log records.
Result<void> cancel_claude_execution(AppHandle& app);

// Starts the prepared command as the one Claude Code child and its readers and waiter.
// `prompt` is what the run passes after "-p" (reported in "claude:session-started"); `log` is
// the run's share of the log file, which its prompts may already have used (none: a new one).
Result<void> spawn_claude_process(AppHandle& app, ProcessSpec command, const std::string& workspace_id,
                                  const std::string& prompt, const std::string& project_path, bool is_planning,
                                  std::shared_ptr<LogBudget> log = nullptr);

// Waits until no reader or waiter thread of any run is left (they hold the application
// handle). Answers false when some are still running at the deadline.
bool wait_for_claude_threads(AppHandle& app, std::chrono::milliseconds timeout);

}  // namespace lumivane

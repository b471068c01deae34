#pragma once
// Claude Code runs: one child at a time, its output streamed to the pages as events.
//
// What the pages can rely on:
// - "claude:session-started" goes out before any "claude:stream" message of its run.
// - A child that ends by itself gets exactly one "claude:session-ended", after its stdout
//   has been read to the end (or 2 s after the exit, when a process it started keeps the
//   pipe open). A cancelled or replaced run gets none.
// - Starting a run stops the previous child first, in the same step under the slot's lock,
//   so two runs started at the same moment leave exactly one child.
// - Stopping a child stops its whole process group: SIGTERM, SIGKILL after 3 s.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "claude/session_memory.hpp"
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
// `prompt` is what the run passes after "-p" (reported in "claude:session-started").
Result<void> spawn_claude_process(AppHandle& app, ProcessSpec command, const std::string& workspace_id,
                                  const std::string& prompt, const std::string& project_path, bool is_planning);

// Waits until no reader or waiter thread of any run is left (they hold the application
// handle). Answers false when some are still running at the deadline.
bool wait_for_claude_threads(AppHandle& app, std::chrono::milliseconds timeout);

// The five ways a page starts a run.
enum class ClaudeRunKind { ExecuteCode, ContinueCode, ContinueWithModeSwitch, ExecutePlanning, ContinuePlanning };

struct ClaudeRunRequest {
  std::string workspace_id;
  std::string project_path;
  std::string prompt;
  std::optional<std::string> access_token;
};

// One run command from start to a started child: executable, Bedrock token, session,
// system prompt, argument vector, command line, child.
Result<void> run_claude(AppHandle& app, ClaudeRunKind kind, const ClaudeRunRequest& request);

// The session arguments of a fresh code run: "-c" when the tool's session was the last one
// used, "--resume <id>" for the tool's own stored session, else none. An id that is not
// UUID-shaped is never passed on.
std::vector<std::string> choose_session_arguments(const std::string& workspace_id,
                                                  const std::optional<LastSession>& last,
                                                  const std::optional<ToolSession>& own);

struct ClaudeArgumentOptions {
  bool planning = false;
  std::vector<std::string> session;  // "-c", "--resume <id>" or nothing
  std::string system_prompt;
  std::string prompt;  // after "--", so a prompt starting with "-" stays a prompt
  bool system_prompt_snapshot_off = false;
};

// The argument vector of one run. Code mode accepts edits inside the working folder only and
// pre-allows read-only tools; no shell tool and no skipping of permission checks.
std::vector<std::string> claude_run_arguments(const ClaudeArgumentOptions& options);

// The run's Bedrock token in managed mode when the page sent an access token; none otherwise.
Result<std::optional<std::string>> bedrock_token_for_run(AppHandle& app,
                                                         const std::optional<std::string>& access_token);

// The project path of a run must be the tool's own folder under "workspaces".
Result<void> check_tool_folder(AppHandle& app, const std::string& workspace_id, const std::string& project_path);

}  // namespace lumivane

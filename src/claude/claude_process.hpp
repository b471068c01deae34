#pragma once
// Preparing a Claude Code run: the session to continue, the argument vector, the access
// mode's token and the checks on the tool folder, up to the started child (claude_child).
#include <optional>
#include <string>
#include <vector>

#include "claude/session_memory.hpp"
#include "core/process.hpp"
#include "core/result.hpp"
#include "runtime/app_handle.hpp"

namespace lumivane {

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
  bool prompt_on_stdin = false;  // the prompt is left off the command line: it goes on stdin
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

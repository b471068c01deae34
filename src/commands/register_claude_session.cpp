/*
 * Registers the commands that start, continue and cancel Claude Code runs, and those that remember
 * which session each tool last used. The five run commands share one handler made by run_command
 * and differ only in the ClaudeRunKind it captures. The session commands read a toolId and pass it
 * to the session memory functions. The two lookups answer null when nothing is stored for the
 * tool.
 */
#include "claude/claude_child.hpp"
#include "claude/claude_process.hpp"
#include "claude/session_memory.hpp"
#include "commands/command_table.hpp"
#include "runtime/dispatch.hpp"

namespace lumivane {
namespace {

// The five run commands read the same arguments.
Handler run_command(ClaudeRunKind kind) {
  // kind is captured by value, so each registered command keeps its own run kind.
  return [kind](Args& a, AppHandle& app) -> Result<ojson> {
    auto workspace_id = LV_TRY(a.req<std::string>("workspaceId"));
    auto project_path = LV_TRY(a.req<std::string>("projectPath"));
    auto prompt = LV_TRY(a.req<std::string>("prompt"));
    auto access_token = LV_TRY(a.opt<std::string>("accessToken"));
    // The four arguments are moved into the request in the order workspace, project path, prompt,
    // token. accessToken may be absent.
    ClaudeRunRequest rq{std::move(workspace_id), std::move(project_path), std::move(prompt), std::move(access_token)};
    return answer(run_claude(app, kind, rq));
  };
}

}  // namespace

void register_claude_session_commands(CommandTable& t) {
  // Each name gets its own handler instance. The only thing that tells the five apart is the
  // ClaudeRunKind passed here.
  t.add("execute_claude_code", RunOn::Task, run_command(ClaudeRunKind::ExecuteCode));
  t.add("continue_claude_code", RunOn::Task, run_command(ClaudeRunKind::ContinueCode));
  t.add("continue_claude_with_mode_switch", RunOn::Task, run_command(ClaudeRunKind::ContinueWithModeSwitch));
  t.add("execute_claude_planning", RunOn::Task, run_command(ClaudeRunKind::ExecutePlanning));
  t.add("continue_claude_planning", RunOn::Task, run_command(ClaudeRunKind::ContinuePlanning));
  t.add("cancel_claude_execution", RunOn::Task,
        [](Args&, AppHandle& app) -> Result<ojson> { return answer(cancel_claude_execution(app)); });
  // Which session each tool last ran, for the run commands to continue.
  t.add("save_claude_session", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto tool_id = LV_TRY(a.req<std::string>("toolId"));
    auto session_id = LV_TRY(a.req<std::string>("sessionId"));
    auto project_path = LV_TRY(a.req<std::string>("projectPath"));
    return answer(save_claude_session(app, tool_id, session_id, project_path));
  });
  t.add("get_claude_session", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto tool_id = LV_TRY(a.req<std::string>("toolId"));
    // r is an optional record: empty when the tool has no saved session.
    auto r = LV_TRY(get_claude_session(app, tool_id));
    if (!r) return null_value();
    // The answer is a two-element array, [sessionId, projectPath], so pages read it by position
    // rather than by key.
    return ojson::array({r->session_id, r->project_path});
  });
  t.add("get_last_claude_session", RunOn::Task, [](Args&, AppHandle& app) -> Result<ojson> {
    auto r = LV_TRY(get_last_claude_session(app));
    if (!r) return null_value();
    // Answers [toolId, sessionId, projectPath] by position, or null above when no session is
    // stored.
    return ojson::array({r->tool_id, r->session_id, r->project_path});
  });
  t.add("update_claude_session_last_used", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto tool_id = LV_TRY(a.req<std::string>("toolId"));
    // Only toolId is read here. Which timestamp gets updated is up to
    // update_claude_session_last_used.
    return answer(update_claude_session_last_used(app, tool_id));
  });
  t.add("delete_claude_session", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto tool_id = LV_TRY(a.req<std::string>("toolId"));
    return answer(delete_claude_session(app, tool_id));
  });
}

}  // namespace lumivane

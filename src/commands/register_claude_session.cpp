#include "claude/claude_child.hpp"
#include "claude/claude_process.hpp"
#include "claude/session_memory.hpp"
#include "commands/command_table.hpp"
#include "runtime/dispatch.hpp"

namespace lumivane {
namespace {

void add_run_command(CommandTable& t, const char* name, ClaudeRunKind kind) {
  t.add(name, RunOn::Task, [kind](Args& a, AppHandle& app) -> Result<ojson> {
    ClaudeRunRequest rq;
    rq.workspace_id = a.req<std::string>("workspaceId");
    rq.project_path = a.req<std::string>("projectPath");
    rq.prompt = a.req<std::string>("prompt");
    rq.access_token = a.opt<std::string>("accessToken");
    if (!a.ok()) return a.take_error();
    return answer(run_claude(app, kind, rq));
  });
}

}  // namespace

void register_claude_session_commands(CommandTable& t) {
  add_run_command(t, "execute_claude_code", ClaudeRunKind::ExecuteCode);
  add_run_command(t, "continue_claude_code", ClaudeRunKind::ContinueCode);
  add_run_command(t, "continue_claude_with_mode_switch", ClaudeRunKind::ContinueWithModeSwitch);
  add_run_command(t, "execute_claude_planning", ClaudeRunKind::ExecutePlanning);
  add_run_command(t, "continue_claude_planning", ClaudeRunKind::ContinuePlanning);
  t.add("cancel_claude_execution", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    if (!a.ok()) return a.take_error();
    return answer(cancel_claude_execution(app));
  });
  // Which session each tool last ran, for the run commands to continue.
  t.add("save_claude_session", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto tool_id = a.req<std::string>("toolId");
    auto session_id = a.req<std::string>("sessionId");
    auto project_path = a.req<std::string>("projectPath");
    if (!a.ok()) return a.take_error();
    return answer(save_claude_session(app, tool_id, session_id, project_path));
  });
  t.add("get_claude_session", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto tool_id = a.req<std::string>("toolId");
    if (!a.ok()) return a.take_error();
    auto r = LV_TRY(get_claude_session(app, tool_id));
    if (!r) return null_value();
    return ojson::array({r->session_id, r->project_path});
  });
  t.add("get_last_claude_session", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    if (!a.ok()) return a.take_error();
    auto r = LV_TRY(get_last_claude_session(app));
    if (!r) return null_value();
    return ojson::array({r->tool_id, r->session_id, r->project_path});
  });
  t.add("update_claude_session_last_used", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto tool_id = a.req<std::string>("toolId");
    if (!a.ok()) return a.take_error();
    return answer(update_claude_session_last_used(app, tool_id));
  });
  t.add("delete_claude_session", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto tool_id = a.req<std::string>("toolId");
    if (!a.ok()) return a.take_error();
    return answer(delete_claude_session(app, tool_id));
  });
}

}  // namespace lumivane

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
  register_session_memory_commands(t);
}

}  // namespace lumivane

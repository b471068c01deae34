/*
 * Assembles the whole command table by having each area's register function add its commands to
 * the one CommandTable.
 */
#include "commands/command_table.hpp"

namespace lumivane {

CommandTable build_command_table() {
  CommandTable t;
  register_shell_commands(t);
  register_tool_workspace_commands(t);
  register_account_commands(t);
  register_claude_setup_commands(t);
  register_claude_session_commands(t);
  register_app_service_commands(t);
  return t;
}

}  // namespace lumivane

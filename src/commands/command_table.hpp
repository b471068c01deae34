#pragma once
// The program's command table: every command the pages may call, by its JSON name. Each
// area registers its own commands from a register file of its own.
#include "runtime/dispatch.hpp"

namespace lumivane {

// Every command of the program.
CommandTable build_command_table();

void register_shell_commands(CommandTable& t);
void register_tool_workspace_commands(CommandTable& t);
void register_account_commands(CommandTable& t);
void register_claude_setup_commands(CommandTable& t);
void register_claude_session_commands(CommandTable& t);
void register_app_service_commands(CommandTable& t);

}  // namespace lumivane

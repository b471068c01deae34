/*
 * Adds no commands to the table; its argument goes unused.
 */
#include "dispatch.hpp"

namespace lumivane {

void register_tool_workspace_commands(CommandTable& t) { (void)t; }

}  // namespace lumivane

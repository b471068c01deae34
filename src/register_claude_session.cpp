#include "dispatch.hpp"

namespace lumivane {

void register_claude_session_commands(CommandTable& t) { (void)t; }

}  // namespace lumivane

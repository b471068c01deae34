/*
 * Fills the table with the session-memory commands through their own registration.
 */
#include "dispatch.hpp"
#include "session_memory.hpp"

namespace lumivane {

void register_claude_session_commands(CommandTable& t) { register_session_memory_commands(t); }

}  // namespace lumivane

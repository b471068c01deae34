#pragma once
// Claude Code runs: one child at a time, its output streamed to the pages as events.
#include "app_handle.hpp"
#include "result.hpp"

namespace lumivane {

// Stops the running Claude Code child, if any (its whole process group), and waits for it.
// Used by "cancel_claude_execution" and before a restart.
Result<void> stop_claude_child(AppHandle& app);

}  // namespace lumivane

#pragma once
// Giving memory back once a run has ended and its page rests. The engine's web process keeps
// what a long run's page let go of (its script heap, its caches, freed heap pages) until its
// memory-pressure check finds it past the limit, which a limit low enough to catch it would
// also find at every check afterwards, a steady cost in CPU. Instead the shell asks the page's
// process once, through its web process extension (shell/web_extension), after each run.
// Main loop only.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "shell/relief_schedule.hpp"

namespace lumivane::shell {

// Writes the extension the program carries into `folder` (a folder of its own, holding only
// that file) unless it is there as built, and has the context's web processes load it.
// A failure leaves the pages without relief, nothing more.
Result<void> install_relief_extension(WebKitWebContext* context, const std::filesystem::path& folder);

// Asks the web process of `view` to give memory back (`steps`: relief_protocol.hpp's bits)
// and logs what it gave. `cancel` ends the wait when the window goes.
void ask_for_relief(WebKitWebView* view, GCancellable* cancel, std::uint32_t steps);

}  // namespace lumivane::shell

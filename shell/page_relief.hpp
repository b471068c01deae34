#pragma once
// Giving memory back once a run has ended and its page rests. The engine's web process keeps
// what a long run's page let go of (its script heap, its caches, freed heap pages) until its
// memory-pressure check finds it past the limit, which a limit low enough to catch it would
// also find at every check afterwards, a steady cost in CPU. Instead the shell asks the page's
// process once, through its web process extension (shell/web_extension), after each run.
// Main loop only.
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "shell/relief_schedule.hpp"

namespace lumivane::shell {

// Writes the extension the program carries into `folder` (a folder of its own, holding only
// that file) unless it is there as built, and has the context's web processes load it. A link
// in the folder's place is replaced by a folder, never followed; in the folder only what an
// interrupted write of the file left is removed, and anything else there is an error.
// A failure leaves the pages without relief, nothing more.
Result<void> install_relief_extension(WebKitWebContext* context, const std::filesystem::path& folder);

// The rest before the relief that the tests set (LUMIVANE_RELIEF_REST_MS), else `usual`.
std::chrono::milliseconds relief_rest_from_environment(std::chrono::milliseconds usual);

// Returns the C library's free heap pages of this process to the system, and logs how much
// (after a 3,000-entry run, bench/session_memory.py: 1.9-2.0 MiB).
void trim_own_heap();

// Asks the web process of `view` to give memory back and logs what it gave. `cancel` ends the
// wait when the window goes.
void ask_for_relief(WebKitWebView* view, GCancellable* cancel);

}  // namespace lumivane::shell

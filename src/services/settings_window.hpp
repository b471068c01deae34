#pragma once
// The settings window: one at most, found by its label "settings". The desktop layer looks
// it up and focuses or creates it in one main-loop step, so two calls close together never
// make a second window.
#include "core/result.hpp"
#include "runtime/app_handle.hpp"

namespace lumivane {

// Errors are the desktop layer's texts ("Failed to create settings window: ...").
Result<void> open_settings_window(AppHandle& app);

}  // namespace lumivane

/*
 * Logs the request and answers whatever the desktop layer's open_settings_window() answers.
 */
#include "services/settings_window.hpp"

#include "core/logger.hpp"

namespace lumivane {

Result<void> open_settings_window(AppHandle& app) {
  log_info("lumivane_lib::commands", "Opening settings window");
  return app.open_settings_window();
}

}  // namespace lumivane

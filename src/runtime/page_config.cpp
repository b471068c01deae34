/*
 * Gathers what the pages receive: the library address read fresh, three fixed build addresses, and
 * the three render limits from the environment, in PageConfig's field order.
 */
#include "runtime/page_config.hpp"

#include "core/environment.hpp"
#include "runtime/build_config.hpp"
#include "runtime/config.hpp"

namespace lumivane {

PageConfig page_config() {
  return PageConfig{library_base_url(),
                    build::kClaudeInstallBaseUrl,
                    build::kWebsiteBaseUrl,
                    build::kClaudeDocsBaseUrl,
                    ms_from_process_environment("LUMIVANE_RENDER_PIECE_MS"),
                    ms_from_process_environment("LUMIVANE_RENDER_ENTRY_MS"),
                    ms_from_process_environment("LUMIVANE_RENDER_LOAD_MS")};
}

}  // namespace lumivane

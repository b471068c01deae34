#include "runtime/page_config.hpp"

#include "runtime/build_config.hpp"
#include "runtime/config.hpp"

namespace lumivane {

PageConfig page_config() {
  return PageConfig{library_base_url(), build::kClaudeInstallBaseUrl, build::kWebsiteBaseUrl,
                    build::kClaudeDocsBaseUrl};
}

}  // namespace lumivane

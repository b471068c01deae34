#pragma once
// What the pages receive, read-only, with the page API, and the public tool library's address.
#include <chrono>
#include <optional>
#include <string>

#include "runtime/config.hpp"

namespace lumivane {

struct PageConfig {
  std::string library_base_url;
  std::string claude_install_base_url;  // where Claude Code's install scripts are published
  std::string website_base_url;         // the maker's web site (help, terms, privacy)
  std::string claude_docs_base_url;     // Claude Code's documentation
  // The chat's render worker's time limits where the tests set them (LUMIVANE_RENDER_PIECE_MS,
  // LUMIVANE_RENDER_ENTRY_MS, LUMIVANE_RENDER_LOAD_MS, each a positive number of
  // milliseconds), else none: the page keeps its own. A test not about those limits makes
  // them generous, so that a busy machine decides nothing it checks.
  std::optional<std::chrono::milliseconds> render_piece_ms;
  std::optional<std::chrono::milliseconds> render_entry_ms;
  std::optional<std::chrono::milliseconds> render_load_ms;
};
PageConfig page_config();

}  // namespace lumivane

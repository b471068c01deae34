#pragma once
// What the pages receive, read-only, with the page API, and the public tool library's address.
#include <string>

#include "runtime/config.hpp"

namespace lumivane {

struct PageConfig {
  std::string library_base_url;
  std::string claude_install_base_url;  // where Claude Code's install scripts are published
  std::string website_base_url;         // the maker's web site (help, terms, privacy)
  std::string claude_docs_base_url;     // Claude Code's documentation
};
PageConfig page_config();

}  // namespace lumivane

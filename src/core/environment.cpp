#include "core/environment.hpp"

#include "core/utf8.hpp"

extern char** environ;

namespace lumivane {

std::optional<std::string> Environment::get(std::string_view name) const {
  auto it = vars.find(name);
  if (it == vars.end() || !is_valid_utf8(it->second)) return std::nullopt;
  return it->second;
}

Environment Environment::from_process() {
  Environment e;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // The first of a name given twice wins, as getenv answers.
    e.vars.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return e;
}

}  // namespace lumivane

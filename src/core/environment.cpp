/*
 * Builds an Environment from the process's own environ and reads a positive millisecond setting
 * from it.
 */
#include "core/environment.hpp"

#include <charconv>
#include <cstdlib>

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
    // Entries without '=' or with an empty name, such as "=x", are skipped.
    if (eq == std::string_view::npos || eq == 0) continue;
    // The first of a name given twice wins, as getenv answers.
    e.vars.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return e;
}

std::optional<std::chrono::milliseconds> ms_from_process_environment(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string_view text(v);
  long ms = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // "250" gives 250 ms. "0", "-5", "10ms", an empty value or one too large for long all give no
  // setting.
  if (ec != std::errc() || end != text.data() + text.size() || ms <= 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace lumivane

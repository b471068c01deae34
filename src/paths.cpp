/*
 * Builds the program's folder set from environment variables read through a lookup function that
 * callers can replace, and creates private folders. from_env settles home first and derives each
 * XDG folder from it unless an absolute override is set. create_private_dir walks up to the first
 * existing ancestor, then creates the missing levels on the way back down.
 */
#include "paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lumivane {

Paths Paths::from_env(const std::function<std::optional<std::string>(const char*)>& getenv) {
  Paths p;
  // An unset variable and one set to the empty string are treated alike, so HOME="" falls through
  // to the password database.
  auto nonempty = [&](const char* name) -> std::optional<std::string> {
    auto v = getenv(name);
    if (v && !v->empty()) return v;
    return std::nullopt;
  };
  if (auto h = nonempty("HOME")) {
    p.home = *h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    p.home = pw->pw_dir;
  } else {
    // Home is never empty, so the folders derived from it below are always absolute.
    p.home = "/";
  }
  // XDG says relative values are invalid and must be ignored.
  auto xdg = [&](const char* name, const std::filesystem::path& fallback) {
    auto v = nonempty(name);
    if (v && std::filesystem::path(*v).is_absolute()) return std::filesystem::path(*v);
    return fallback;
  };
  p.data_home = xdg("XDG_DATA_HOME", p.home / ".local" / "share");
  p.state_home = xdg("XDG_STATE_HOME", p.home / ".local" / "state");
  p.config_home = xdg("XDG_CONFIG_HOME", p.home / ".config");
  // TMPDIR follows the same absolute-only rule: TMPDIR=tmp gives /tmp.
  p.temp = xdg("TMPDIR", "/tmp");
  return p;
}

Paths Paths::from_env() {
  return from_env([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

Result<void> create_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    auto r = create_private_dir(dir.parent_path());
    if (!r) return r;
  }
  // EEXIST counts as success, so a folder that appears between the check and mkdir does not fail,
  // and a folder that already exists keeps its mode.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Err(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")");
  }
  return {};
}

}  // namespace lumivane

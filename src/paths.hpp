#pragma once
// Every folder the program uses, read from the environment once at start. Tests build one
// from their own temporary folders, so nothing depends on GLib's cached XDG values.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "result.hpp"

namespace lumivane {

inline constexpr const char* kAppIdentifier = "com.lumivane";

struct Paths {
  std::filesystem::path home;         // $HOME, else the password database entry
  std::filesystem::path data_home;    // $XDG_DATA_HOME or ~/.local/share
  std::filesystem::path state_home;   // $XDG_STATE_HOME or ~/.local/state
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME or ~/.config
  std::filesystem::path temp;         // $TMPDIR or /tmp

  // data_home/com.lumivane: store file, "workspaces", web storage.
  std::filesystem::path app_data() const { return data_home / kAppIdentifier; }
  // state_home/com.lumivane/logs
  std::filesystem::path log_dir() const { return state_home / kAppIdentifier / "logs"; }
  std::filesystem::path workspaces() const { return app_data() / "workspaces"; }
  std::filesystem::path web_data() const { return app_data() / "webview"; }

  // getenv is injectable so tests need not touch the process environment.
  static Paths from_env(const std::function<std::optional<std::string>(const char*)>& getenv);
  static Paths from_env();
};

// Creates a folder (and parents) with mode 0700 for the parts it creates.
Result<void> create_private_dir(const std::filesystem::path& dir);

}  // namespace lumivane

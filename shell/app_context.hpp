#pragma once
// The application configuration the executable carries: product, version, identifier, the
// window created at start, the services' settings, the windows' permissions for the shell's
// own services, and the embedded front-end files. Constant data, built once at start.
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace lumivane::shell {

struct WindowConfig {
  std::string label;
  std::string page;  // path in the embedded table, without the leading "/"
  std::string title;
  int width = 0;  // inner size, logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centered = false;
};

struct Grant {
  std::string command;               // "plugin:opener|open_url"
  std::vector<std::string> windows;  // labels
};

struct ApplicationContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig main_window;
  std::vector<std::string> url_schemes;  // deep links
  std::string updater_endpoint;
  std::string updater_pubkey;
  std::vector<Grant> grants;
  const AssetTable* assets = nullptr;

  // The shell's own service commands need a grant naming the calling window; the program's
  // commands need none.
  bool permitted(std::string_view command, std::string_view window) const;
};

ApplicationContext build_application_context();

// The window the settings command builds (not part of the configuration).
WindowConfig settings_window_config();

// "Command {name} not allowed by ACL"
std::string not_allowed_by_acl(std::string_view command);

}  // namespace lumivane::shell

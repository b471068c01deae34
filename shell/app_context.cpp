/*
 * Builds the constant application configuration and answers permission checks against it.
 * build_grants expands each shell service and its operations into one Grant per command string of
 * the form "plugin:service|op", each with the window labels allowed to call it.
 * build_application_context stores that list with the product, identifier, main-window and updater
 * settings and a pointer to the embedded asset table. permitted then scans the grants for a
 * command and window pair.
 */
#include "shell/app_context.hpp"

#include <initializer_list>

#include "runtime/build_config.hpp"

namespace lumivane::shell {

namespace {

// Appends one grant per operation and copies the window list into each; for example, service
// "dialog" with op "ask" gives "plugin:dialog|ask".
void grant(std::vector<Grant>& out, std::string_view service, std::initializer_list<const char*> ops,
           std::vector<std::string> windows) {
  for (const char* op : ops) {
    out.push_back({"plugin:" + std::string(service) + "|" + op, windows});
  }
}

std::vector<Grant> build_grants() {
  // Most services are open to both windows; only the diagram and updater grants name "main" alone.
  const std::vector<std::string> both = {"main", "settings"};
  std::vector<Grant> g;
  grant(g, "app", {"version", "identifier", "shell_version", "bundle_type"}, both);
  grant(g, "deep-link", {"get_current"}, both);
  grant(g, "dialog", {"ask", "confirm", "message", "open", "save"}, both);
  grant(g, "event", {"emit", "emit_to", "listen", "unlisten"}, both);
  grant(g, "fs",
        {"create", "exists", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
         "read_text_file_lines_next", "remove", "write_file"},
        both);
  grant(g, "image", {"from_bytes", "from_path", "new", "rgba", "size"}, both);
  grant(g, "menu",
        {"append",
         "create_default",
         "insert",
         "is_checked",
         "is_enabled",
         "items",
         "popup",
         "prepend",
         "remove",
         "remove_at",
         "set_accelerator",
         "set_as_app_menu",
         "set_as_help_menu_for_nsapp",
         "set_as_window_menu",
         "set_as_windows_menu_for_nsapp",
         "set_checked",
         "set_enabled",
         "set_icon",
         "set_text",
         "text"},
        both);
  // The chat lays out its diagrams in the diagram process.
  grant(g, "diagram", {"draw"}, {"main"});
  // The pages ask which system they run on.
  grant(g, "os", {"platform"}, both);
  grant(g, "opener", {"open_path", "open_url", "reveal_item_in_dir"}, both);
  grant(g, "path",
        {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}, both);
  grant(g, "process", {"exit", "restart"}, both);
  grant(g, "resources", {"close"}, both);
  grant(g, "shell", {"execute", "kill", "open", "spawn"}, both);
  grant(g, "store",
        {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
         "set", "values"},
        both);
  grant(g, "tray",
        {"get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
         "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
        both);
  // The settings window may not update the program.
  grant(g, "updater", {"check", "download", "download_and_install", "install"}, {"main"});
  grant(g, "webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}, both);
  grant(g, "window",
        {"available_monitors",
         "current_monitor",
         "cursor_position",
         "get_all_windows",
         "inner_position",
         "inner_size",
         "internal_toggle_maximize",
         "is_always_on_top",
         "is_closable",
         "is_decorated",
         "is_enabled",
         "is_focused",
         "is_fullscreen",
         "is_maximizable",
         "is_maximized",
         "is_minimizable",
         "is_minimized",
         "is_resizable",
         "is_visible",
         "monitor_from_point",
         "outer_position",
         "outer_size",
         "primary_monitor",
         "scale_factor",
         "theme",
         "title"},
        both);
  return g;
}

}  // namespace

// Scans the grants in order with no index, so the cost grows with the total number of grants. A
// command listed more than once is allowed if any of its entries names the window. An unknown
// command or label answers false.
bool ApplicationContext::permitted(std::string_view command, std::string_view window) const {
  for (const auto& g : grants) {
    if (g.command != command) continue;
    for (const auto& w : g.windows) {
      if (w == window) return true;
    }
  }
  return false;
}

ApplicationContext build_application_context() {
  ApplicationContext c;
  c.product_name = build::kProductName;
  c.version = build::kVersion;
  c.identifier = "com.lumivane";
  // The main window opens at 800 x 600 with the same minimum, so it cannot shrink below its
  // opening size, and it is not centered.
  c.main_window = WindowConfig{"main", "index.html", build::kProductName, 800, 600, 800, 600, false};
  c.url_schemes = {"lumivane"};
  c.updater_endpoint = build::kUpdaterEndpoint;
  c.updater_pubkey = build::kUpdaterPubkey;
  c.grants = build_grants();
  // Points at the table the program embeds, which outlives the context.
  c.assets = &embedded_asset_table();
  return c;
}

WindowConfig settings_window_config() {
  // The settings window opens at 600 x 700, can shrink to 500 x 600, and is centered.
  return WindowConfig{"settings", "settings.html", "Lumivane Settings", 600, 700, 500, 600, true};
}

// For example, "plugin:updater|check" gives "Command plugin:updater|check not allowed by ACL".
std::string not_allowed_by_acl(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace lumivane::shell

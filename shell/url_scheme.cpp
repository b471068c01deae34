#include "shell/url_scheme.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "core/paths.hpp"

namespace lumivane::shell {

namespace {
std::string quote_exec_argument(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    // Inside quotes these four must be escaped; "%" is a field code everywhere.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}
}  // namespace

std::string desktop_entry_text(std::string_view product_name, const std::filesystem::path& exe,
                               std::string_view scheme) {
  std::string exec = quote_exec_argument(exe.string());
  // The desktop entry format doubles backslashes once more for string values.
  std::string escaped;
  for (char c : exec) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + std::string(product_name) + "\n";
  text += "Exec=" + escaped + " %u\n";
  text += "Terminal=false\n";
  text += "NoDisplay=true\n";
  text += "MimeType=x-scheme-handler/" + std::string(scheme) + ";\n";
  return text;
}

Result<void> register_url_scheme(const std::filesystem::path& data_home, std::string_view identifier,
                                 std::string_view product_name, const std::filesystem::path& exe,
                                 std::string_view scheme) {
  auto dir = data_home / "applications";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Err(ec.message());
  auto file = dir / (std::string(identifier) + ".desktop");
  if (auto r = atomic_write_file(file, desktop_entry_text(product_name, exe, scheme), 0644); !r) return r;

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (!info) return Err("the desktop entry cannot be read back");
  GError* error = nullptr;
  std::string type = "x-scheme-handler/" + std::string(scheme);
  gboolean ok = g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error);
  g_object_unref(info);
  if (!ok) {
    std::string msg = error ? error->message : "unknown error";
    g_clear_error(&error);
    return Err(msg);
  }
  return {};
}

}  // namespace lumivane::shell

#include "shell/url_scheme.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "core/paths.hpp"
#include "shell/icons.hpp"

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

std::string desktop_entry_text(std::string_view product_name, const std::filesystem::path& exe, std::string_view scheme,
                               std::string_view icon) {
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
  if (!icon.empty()) text += "Icon=" + std::string(icon) + "\n";
  text += "Terminal=false\n";
  text += "NoDisplay=true\n";
  text += "MimeType=x-scheme-handler/" + std::string(scheme) + ";\n";
  return text;
}

Result<void> install_icon(const std::filesystem::path& data_home, std::string_view name) {
  auto theme = data_home / "icons" / "hicolor";
  for (const IconFile& icon : icon_files()) {
    auto dir = icon.size ? theme / (std::to_string(icon.size) + "x" + std::to_string(icon.size)) / "apps"
                         : theme / "scalable" / "apps";
    auto file = dir / (std::string(name) + (icon.size ? ".png" : ".svg"));
    // Every start passes here: a copy of the same size is taken to be this one.
    std::error_code ec;
    if (std::filesystem::file_size(file, ec) == icon.bytes.size() && !ec) continue;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Err(ec.message());
    std::string_view bytes(reinterpret_cast<const char*>(icon.bytes.data()), icon.bytes.size());
    if (auto r = atomic_write_file(file, bytes, 0644); !r) return r;
  }
  return {};
}

Result<void> register_url_scheme(const std::filesystem::path& data_home, std::string_view identifier,
                                 std::string_view product_name, const std::filesystem::path& exe,
                                 std::string_view scheme) {
  // The entry names the icon; it is installed first, and a failure there costs only the icon.
  bool has_icon = install_icon(data_home, identifier).ok();
  auto dir = data_home / "applications";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Err(ec.message());
  auto file = dir / (std::string(identifier) + ".desktop");
  std::string entry = desktop_entry_text(product_name, exe, scheme, has_icon ? identifier : std::string_view{});
  if (auto r = atomic_write_file(file, entry, 0644); !r) return r;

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

#include "shell/url_scheme.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "core/logger.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "shell/icons.hpp"

namespace lumivane::shell {

namespace {
constexpr const char* kTarget = "lumivane_lib";
// The link to the program in its data folder, for a program whose own path is not UTF-8.
constexpr const char* kProgramLink = "program";

// Characters the desktop entry rules reserve in an Exec argument: one that holds any of them
// must be quoted. Openers that split the line on blanks themselves (Debian's generic
// xdg-open) take a quoted first word with its quotes, so a path is quoted only when it must be.
constexpr std::string_view kReservedInExec = " \t\n\r\"'\\><~|&;$*?#()`";

std::string exec_argument(std::string_view arg) {
  bool quoted = arg.empty() || arg.find_first_of(kReservedInExec) != std::string_view::npos;
  std::string out = quoted ? "\"" : "";
  for (char c : arg) {
    // Inside quotes these four must be escaped; "%" is a field code everywhere.
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  if (quoted) out += '"';
  return out;
}

// The escapes of a string value in the key file format, applied on top of the Exec quoting.
std::string string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The program as the desktop entry names it. An entry is UTF-8 text, and GIO refuses one whose
// Exec line is not ("Desktop file didn't specify Exec field"): a program in a folder whose name
// is not UTF-8 (Latin-1 "caf\xe9") is named through a symbolic link to it in its data folder.
Result<std::filesystem::path> program_for_entry(const std::filesystem::path& data_home, std::string_view identifier,
                                                const std::filesystem::path& exe) {
  if (is_valid_utf8(exe.native())) return exe;
  auto link = data_home / std::string(identifier) / kProgramLink;
  if (!is_valid_utf8(link.native())) {
    return Err("the program's path is not UTF-8, and neither is its data folder's: no desktop entry can name it");
  }
  if (auto made = create_private_dir(link.parent_path()); !made) return Err(made.error());
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec))) {
    auto target = std::filesystem::read_symlink(link, ec);
    // A link made for an earlier place of the program is replaced; anything else there stays.
    if (ec || target != exe) std::filesystem::remove(link, ec);
  }
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec))) {
    std::filesystem::create_symlink(exe, link, ec);
    if (ec) return Err("cannot make the link " + path_text(link) + " to the program: " + ec.message());
  }
  log_info(kTarget, "The program's path {} is not UTF-8, which a desktop entry cannot name: links reach it through {}",
           exe.string(), link.string());
  return link;
}
}  // namespace

std::string desktop_entry_text(std::string_view product_name, const std::filesystem::path& exe, std::string_view scheme,
                               std::string_view icon) {
  std::string exec = string_value(exec_argument(exe.string()));
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + std::string(product_name) + "\n";
  text += "Exec=" + exec + " %u\n";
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
  auto program = program_for_entry(data_home, identifier, exe);
  if (!program) return Err(program.error());
  std::string entry = desktop_entry_text(product_name, *program, scheme, has_icon ? identifier : std::string_view{});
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

#pragma once
// The "lumivane" URL scheme's registration with the desktop: a desktop entry in
// $XDG_DATA_HOME/applications whose Exec line starts this program with the URL, made the
// default handler of x-scheme-handler/lumivane. The entry carries the program's icon.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace lumivane::shell {

// The entry's text. The program path is written as it is unless it holds a character the
// desktop entry rules reserve; then it is quoted and escaped. An empty icon name leaves the
// entry without one.
std::string desktop_entry_text(std::string_view product_name, const std::filesystem::path& exe, std::string_view scheme,
                               std::string_view icon = {});

// Installs the program's icon into the user's icon theme folder
// ($XDG_DATA_HOME/icons/hicolor/<size>/apps/<name>.png, and the drawing under scalable/).
Result<void> install_icon(const std::filesystem::path& data_home, std::string_view name);

// Writes the entry and makes it the scheme's default handler. A program whose path is not UTF-8,
// which an entry cannot hold, is named through the symbolic link "program" to it in its data
// folder (data_home/identifier), and the log says so.
Result<void> register_url_scheme(const std::filesystem::path& data_home, std::string_view identifier,
                                 std::string_view product_name, const std::filesystem::path& exe,
                                 std::string_view scheme);

}  // namespace lumivane::shell

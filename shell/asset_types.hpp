/*
 * Maps a file path's extension, matched without regard to ASCII case, to a content type, and
 * answers application/octet-stream when the path has no extension or one outside the list.
 */
#pragma once
// Content types of the front-end's files, by extension. Used when the table is generated,
// so serving a file costs no lookup.
#include <string>
#include <string_view>

namespace lumivane {

inline std::string content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder name, so "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot + 1));
  // Lowercases ASCII letters only, so "LOGO.PNG" finds "png".
  for (auto& ch : ext) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  struct Pair {
    const char* ext;
    const char* type;
  };
  static constexpr Pair kTypes[] = {
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"},  {"svg", "image/svg+xml"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"webp", "image/webp"},       {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},          {"otf", "font/otf"},
      {"wasm", "application/wasm"}, {"txt", "text/plain"},
      {"xml", "application/xml"},
  };
  // An empty extension, as in "notes.", matches no pair and falls through to the default.
  for (const auto& p : kTypes) {
    if (ext == p.ext) return p.type;
  }
  return "application/octet-stream";
}

}  // namespace lumivane

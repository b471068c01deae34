/*
 * Decides whether a page request names a local image it may load. attachment_content_type maps a
 * lowercased extension to an image type. grant fills a per-window set of paths and resolve reads
 * it under the same mutex; resolve answers only for a decoded path with an image extension that is
 * in that window's set.
 */
#include "shell/attachments.hpp"

#include <array>
#include <utility>

#include "core/http.hpp"

namespace lumivane::shell {

std::optional<std::string_view> attachment_content_type(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash is part of a folder name: "/a.b/c" has no extension and gets none.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::nullopt;
  std::string ext(path.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTypes{{
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
  }};
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return std::nullopt;
}

void AttachmentGrants::grant(const std::string& window, const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  auto& set = granted_[window];
  for (const auto& p : paths) set.insert(p);
}

std::optional<AttachmentFile> AttachmentGrants::resolve(const std::string& window,
                                                        std::string_view request_path) const {
  if (!request_path.starts_with(kAttachmentPrefix)) return std::nullopt;
  // The decoded text is matched byte for byte against the granted paths, with no normalising.
  std::string path = percent_decode(request_path.substr(kAttachmentPrefix.size()));
  auto type = attachment_content_type(path);
  if (!type) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = granted_.find(window);
  if (it == granted_.end() || !it->second.contains(path)) return std::nullopt;
  return AttachmentFile{std::move(path), *type};
}

}  // namespace lumivane::shell

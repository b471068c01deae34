#pragma once
// Local images that a page may show: the attachments of a chat message. A page reaches a file
// on disk only when the open dialog returned that very path to the same window, and only when
// its name says it is an image (png, jpg, jpeg, gif, webp). Nothing else on disk is reachable
// from a page: a script in the page could otherwise read every file of the user.
//
// The pages name an attachment by its absolute path, percent-encoded into one path segment of
// their own origin: "app://main/__attachment/<encodeURIComponent(path)>".
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::shell {

inline constexpr std::string_view kAttachmentPrefix = "/__attachment/";

// The image content type for a file name by its extension (any case), or none.
std::optional<std::string_view> attachment_content_type(std::string_view path);

struct AttachmentFile {
  std::string path;
  std::string_view content_type;
};

// Which paths each window's open dialog returned. Granted from the dialog's worker, looked up
// by the main loop's scheme handler, so it is locked.
class AttachmentGrants {
 public:
  void grant(const std::string& window, const std::vector<std::string>& paths);
  // `request_path` is the URL path of a request from `window`, still percent-encoded, starting
  // with kAttachmentPrefix. None unless it names a path granted to that window that is an image.
  std::optional<AttachmentFile> resolve(const std::string& window, std::string_view request_path) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::set<std::string>, std::less<>> granted_;
};

}  // namespace lumivane::shell

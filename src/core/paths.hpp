#pragma once
// Every folder the program uses, read from the environment once at start. Tests build one
// from their own temporary folders, so nothing depends on GLib's cached XDG values.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "core/fd.hpp"  // os_error_text, for the errors these answer
#include "core/result.hpp"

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

// Creates a folder (and parents) with mode 0700 for the parts it creates. A non-folder in
// the way is an error, not a success.
Result<void> create_private_dir(const std::filesystem::path& dir);

// Why a whole-file read failed: `err` is the errno of the failing call (ENOENT for a missing
// file, so callers can tell it from an unreadable one), or 0 when the file was refused for
// what it is; `text` says either in words.
struct FileReadFailure {
  int err = 0;
  std::string text;
};

// Reads a whole file into `out`, when it is a regular file (links followed) of at most
// `max_bytes`. Anything else is refused without reading a byte of it: a named pipe would
// block the reader forever, a device such as /dev/zero never ends.
std::optional<FileReadFailure> read_regular_file(const std::filesystem::path& file, std::string& out,
                                                 std::size_t max_bytes);
// The same as a result: the bytes, or the failure's text ("not a regular file", "larger than
// N bytes", the OS error).
Result<std::string> read_file_bytes(const std::filesystem::path& file, std::size_t max_bytes);
// Fails with "stream did not contain valid UTF-8" for bytes that are not UTF-8.
Result<std::string> read_text_file(const std::filesystem::path& file, std::size_t max_bytes);

// Whether the entry's attributes can be read: following links, or of the entry itself.
bool exists_following_links(const std::filesystem::path& p);
bool exists_no_follow(const std::filesystem::path& p);

// A path as text for the pages; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& p);

// Replaces `file` with `bytes` so that a crash at any point leaves the old content or the new
// one, whole: a temporary file in the same folder is written, fsynced, renamed over the file,
// and the folder is fsynced. The file gets `mode`; a missing folder is made with 0700.
// Not guaranteed: hard links to the old file keep the old content.
Result<void> atomic_write_file(const std::filesystem::path& file, std::string_view bytes, mode_t mode = 0600);

// What a reader limited to `max_bytes` would refuse must not be written either: "<name> would be
// larger than N bytes" when `size` passes the limit. Writers check before they touch anything.
Result<void> check_write_size(std::string_view name, std::size_t size, std::size_t max_bytes);

// The mark in the names of our temporary files: no user names a file of their own this way.
inline constexpr std::string_view kTempMarker = ".lumivane-tmp-";

// A replacement writes ".<name>.lumivane-tmp-XXXXXX" beside the file; a kill or a power loss in
// between leaves it there. This removes such leftovers of the files named `names` from `dir`:
// only entries named exactly so that are regular files (not links) of the user running us, and
// never one that a replacement of this process is writing right now.
void remove_interrupted_replacements(const std::filesystem::path& dir, const std::vector<std::string>& names);

// The same replacement in a folder that exists, saying which step failed and its errno, for
// callers with texts of their own.
enum class AtomicWriteStep { Create, Mode, Write, Replace };
struct AtomicWriteFailure {
  AtomicWriteStep step;
  int err;
};
std::optional<AtomicWriteFailure> atomic_replace_file(const std::filesystem::path& file, std::string_view bytes,
                                                      mode_t mode);

}  // namespace lumivane

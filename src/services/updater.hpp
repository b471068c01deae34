#pragma once
// Self-update from a JSON manifest on the update host, signed with minisign.
//
// What an install guarantees: the package is downloaded whole, its minisign signature is
// checked in full (key id, signature, global signature over the trusted comment) and it is
// checked to be an ELF executable for this machine before anything on disk changes. It is
// then written beside the executable it replaces, synced, and renamed over it, so the
// installed program is either the old one or the new one, whole. Any refusal leaves the
// installed program untouched.
//
// The endpoint, the public key, the current version and the target path are parameters,
// so a deployment sets them as build settings and tests point them at a loopback server.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "services/semver.hpp"

namespace lumivane {

struct UpdaterSettings {
  std::string endpoint;                  // manifest address; HTTPS
  std::string public_key;                // Base64 of a minisign ".pub" file
  std::string current_version;           // semantic version of the running program
  std::filesystem::path install_target;  // the executable an update replaces
  // Test seam: accept plain http when the host is a loopback address (127.0.0.0/8, [::1]).
  // The program never sets it.
  bool allow_loopback_http = false;
};

// The release a manifest offers for this platform.
struct UpdateRelease {
  std::string version;  // semantic-version form
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // Base64 of a ".minisig" file
};

// "linux-x86_64" on this build's machine: the one key looked up in "platforms".
std::string updater_platform_key();

// The update service. Errors are its own texts; the commands put their prefixes before them.
class Updater {
 public:
  // Refuses a missing or non-HTTPS endpoint and an unreadable current version.
  static Result<Updater> create(UpdaterSettings settings);

  // The newer release, or nothing (an equal or older version, or status 204).
  Result<std::optional<UpdateRelease>> check() const;

  // Download (progress logged), verify, install. Only a version newer than the running one
  // whose signed trusted comment names it is installed; nothing changes on any failure.
  Result<void> download_and_install(const UpdateRelease& release) const;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  explicit Updater(UpdaterSettings s, SemVer current) : settings_(std::move(s)), current_(std::move(current)) {}
  UpdaterSettings settings_;
  SemVer current_;
};

// The commands' work, with the texts the pages see.
Result<std::optional<std::string>> check_for_updates(const UpdaterSettings& settings);
Result<void> download_and_install_update(const UpdaterSettings& settings);

// The build's endpoint, key and version, and the executable that is running (the AppImage
// file when run from one).
UpdaterSettings updater_settings_from_build();

// The file this program runs from, as it is installed now: the AppImage file when this
// process runs from that AppImage's mount, else the executable. After an update this names
// the new file, while the running image is the replaced one; a restart starts this file.
// Empty when unknown.
std::filesystem::path installed_executable_path();

// received/total as a percentage with one decimal: "42.7".
std::string download_percent_text(std::uint64_t received, std::uint64_t total);

// Refuses bytes that are not an ELF executable for this machine (an AppImage is one).
Result<void> check_executable_format(std::string_view bytes);

// Whether a minisign trusted comment names the release's version as one of its words
// ("lumivane 1.2.3", also "v1.2.3" or "version:1.2.3").
bool trusted_comment_names_version(std::string_view comment, std::string_view version);

// The largest package accepted: a few times the size of the program it replaces (a release
// never grows that much at once), or a fixed bound when that size is unknown.
inline constexpr std::uint64_t kPackageSizeFactor = 4;
inline constexpr std::uint64_t kPackageLimitWithoutProgram = 1024ull * 1024 * 1024;
std::uint64_t package_size_limit(const std::filesystem::path& install_target);

// Writes `bytes` beside `target` and renames them over it (mode of the old file kept).
Result<void> install_executable_atomically(std::string_view bytes, const std::filesystem::path& target);

}  // namespace lumivane

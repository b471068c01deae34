/*
 * Finds a newer release of this program at an update endpoint and puts it in place of the running
 * executable. Updater::create accepts the endpoint only over HTTPS, or over plain HTTP to a
 * loopback host when that is allowed, and parses the current version. check() fills the
 * placeholders in the endpoint, fetches the JSON manifest and reads this platform's package from
 * it. download_and_install() refuses a release that is not newer, downloads within a size limit,
 * verifies the minisign signature and its trusted comment, checks the ELF header and replaces the
 * file in one step.
 */
#include "services/updater.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>

#include "core/http.hpp"
#include "core/json_record.hpp"
#include "core/logger.hpp"
#include "core/minisign.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "runtime/build_config.hpp"

namespace lumivane {
namespace {

constexpr const char* kTarget = "lumivane_lib::updater";

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
constexpr std::uint16_t kElfMachine = 62;  // EM_X86_64
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
constexpr std::uint16_t kElfMachine = 183;  // EM_AARCH64
#else
#error "self-update: unknown machine"
#endif
constexpr const char* kOs = "linux";

bool is_loopback_host(const std::string& host) {
  if (host == "[::1]") return true;
  // 127.0.0.0/8 as a dotted quad.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::string_view s = host;
  while (true) {
    auto dot = s.find('.');
    std::string_view p = s.substr(0, dot);
    if (!is_ascii_digits(p) || p.size() > 3 || std::atoi(std::string(p).c_str()) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts == 4;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on after the inserted text, so a replacement that itself contains the pattern
  // is not replaced again.
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

std::string user_agent(const UpdaterSettings& s) { return "lumivane-updater/" + s.current_version; }

// One platform's package: "url" and "signature" of an object.
Result<std::pair<std::string, std::string>> read_package(const json& entry) {
  RecordReader r(entry, "struct ReleaseManifestPlatform");
  auto url = LV_TRY(r.req<std::string>("url"));
  auto signature = LV_TRY(r.req<std::string>("signature"));
  LV_TRY_VOID(r.finish());
  return std::pair{std::move(url), std::move(signature)};
}

// The manifest may take two forms. One is a "platforms" map keyed by updater_platform_key(); the
// other is a top-level "url" and "signature". When "platforms" is present it alone decides, and
// the top-level pair is ignored.
Result<UpdateRelease> read_manifest(const json& manifest) {
  if (!manifest.is_object()) return Err("the updater response is not a JSON object");
  RecordReader r(manifest, "struct RemoteRelease");
  const char* invalid = "invalid updater response: ";
  auto version = LV_TRY(r.req<std::string>("version"), invalid);
  auto notes = LV_TRY(r.opt<std::string>("notes"), invalid);
  auto pub_date = LV_TRY(r.opt<std::string>("pub_date"), invalid);
  auto platforms = LV_TRY(r.opt<json>("platforms"), invalid);
  auto url = LV_TRY(r.opt<std::string>("url"), invalid);
  auto signature = LV_TRY(r.opt<std::string>("signature"), invalid);
  LV_TRY_VOID(r.finish(), invalid);

  // The release keeps the version as SemVer::text() prints it, so check() can parse it again
  // without fail.
  auto parsed = LV_TRY(SemVer::parse(version), "the `version` field is not a semantic version: ");
  if (pub_date && !parse_rfc3339(*pub_date)) {
    return Err("the `pub_date` field is not a valid RFC 3339 date and time");
  }
  UpdateRelease release;
  release.version = parsed.text();
  release.notes = std::move(notes);
  release.pub_date = std::move(pub_date);
  if (platforms) {
    const std::string key = updater_platform_key();
    if (!platforms->is_object()) return Err("invalid updater response: " + invalid_type(*platforms, "a map"));
    auto it = platforms->find(key);
    if (it == platforms->end()) {
      return Err("the platform `" + key + "` was not found on the response `platforms` object");
    }
    auto package = LV_TRY(read_package(*it), invalid);
    release.url = std::move(package.first);
    release.signature = std::move(package.second);
  } else {
    if (!url) return Err("the `url` field was not set on the updater response");
    if (!signature) return Err("the `signature` field was not set on the updater response");
    release.url = std::move(*url);
    release.signature = std::move(*signature);
  }
  return release;
}

std::uint16_t read_le16(std::string_view b, std::size_t at) {
  // Little-endian: the byte at "at" is the low byte. The caller's size test must come first so
  // that at+1 lies inside the buffer.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

}  // namespace

// ---- helpers ----

std::string updater_platform_key() { return std::string(kOs) + "-" + kArch; }

// For example, 512 of 2048 bytes gives "25.0". The progress callback never calls this with a total
// of zero.
std::string download_percent_text(std::uint64_t received, std::uint64_t total) {
  return fmt::format("{:.1f}", static_cast<double>(received) / static_cast<double>(total) * 100.0);
}

// The 64-byte minimum covers the ELF64 header and keeps the reads at offsets 16 and 18 in bounds,
// because && stops at the first test that fails.
Result<void> check_executable_format(std::string_view b) {
  // ELF header: magic, 64-bit class, little-endian data, type EXEC or DYN, this machine.
  const bool ok = b.size() >= 64 &&
                  b.substr(0, 4) ==
                      "\x7f"
                      "ELF" &&
                  b[4] == 2 && b[5] == 1 && (read_le16(b, 16) == 2 || read_le16(b, 16) == 3) &&
                  read_le16(b, 18) == kElfMachine;
  if (!ok) return Err("invalid updater binary format");
  return {};
}

Result<void> install_executable_atomically(std::string_view bytes, const std::filesystem::path& target_in) {
  // A relative path would resolve against the working directory, so only an absolute path is ever
  // replaced.
  if (target_in.empty() || !target_in.is_absolute()) return Err("the program's own path is unknown");
  std::error_code ec;
  // Resolving links replaces the file a link leads to, not the link itself; when resolving fails,
  // the path is used as given.
  std::filesystem::path target = std::filesystem::weakly_canonical(target_in, ec);
  if (ec) target = target_in;
  const auto dir = target.parent_path();

  mode_t mode = 0755;
  struct stat st {};
  // The current permission bits are kept, with owner read and execute added, so 0640 becomes 0740.
  // A target that cannot be stat'ed gets 0755.
  if (::stat(target.c_str(), &st) == 0) mode = (st.st_mode & 07777) | S_IRUSR | S_IXUSR;

  auto failed = atomic_replace_file(target, bytes, mode);
  if (!failed) return {};
  const std::string why = os_error_text(failed->err);
  // Each failed step has its own text; Replace leaves the switch and reaches the last return,
  // which names the target.
  switch (failed->step) {
    case AtomicWriteStep::Create:
      return Err("failed to create the new program file in " + dir.string() + ": " + why);
    case AtomicWriteStep::Mode:
      return Err("failed to make the new program file executable: " + why);
    case AtomicWriteStep::Write:
      return Err("failed to write the new program file: " + why);
    case AtomicWriteStep::Replace:
      break;
  }
  return Err("failed to replace " + target.string() + ": " + why);
}

// ---- the release's identity ----

bool trusted_comment_names_version(std::string_view comment, std::string_view version) {
  // Splits the comment on spaces and tabs. Each word is compared after dropping one "version:" and
  // then one "v", so "version:v1.2.3" names 1.2.3. The match is exact, so "1.2.30" does not name
  // 1.2.3.
  std::size_t i = 0;
  while (i < comment.size()) {
    const auto start = comment.find_first_not_of(" \t", i);
    if (start == std::string_view::npos) break;
    auto end = comment.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = comment.size();
    std::string_view word = comment.substr(start, end - start);
    // "1.2.3", "v1.2.3" or a "version:1.2.3" field.
    if (word.starts_with("version:")) word.remove_prefix(8);
    if (word.starts_with('v')) word.remove_prefix(1);
    if (word == version) return true;
    i = end;
  }
  return false;
}

// An empty path, a size that cannot be read, or a file of size zero gets the fixed
// kPackageLimitWithoutProgram. Otherwise the limit is the installed program's size times
// kPackageSizeFactor.
std::uint64_t package_size_limit(const std::filesystem::path& install_target) {
  std::error_code ec;
  const auto size = install_target.empty() ? 0 : std::filesystem::file_size(install_target, ec);
  if (ec || size == 0) return kPackageLimitWithoutProgram;
  return size * kPackageSizeFactor;
}

// ---- the service ----

Result<Updater> Updater::create(UpdaterSettings settings) {
  if (settings.endpoint.empty()) return Err("no update endpoint is configured");
  // The address is read by the network library: without it, the loader's message is the cause.
  LV_TRY_VOID(load_network_library());
  auto url = parse_url_origin(settings.endpoint);
  if (!url) return Err("the update endpoint is not a valid URL");
  // Plain HTTP counts only when the settings allow it and the host passes is_loopback_host.
  const bool loopback_http = settings.allow_loopback_http && url->scheme == "http" && is_loopback_host(url->host);
  if (url->scheme != "https" && !loopback_http) return Err("the update endpoint must use HTTPS");
  // The running version is parsed once here, and both check() and download_and_install() compare
  // against it.
  auto current = LV_TRY(SemVer::parse(settings.current_version), "the current version is not a semantic version: ");
  return Updater(std::move(settings), std::move(current));
}

Result<std::optional<UpdateRelease>> Updater::check() const {
  std::string url = settings_.endpoint;
  const std::string version = current_.text();
  for (auto [name, value] :
       {std::pair<std::string_view, std::string_view>{"current_version", version}, {"target", kOs}, {"arch", kArch}}) {
    // Both the literal and the percent-encoded form of each placeholder are filled, so the
    // endpoint may carry its braces either way.
    replace_all(url, "{{" + std::string(name) + "}}", value);
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  HttpRequest req;
  req.url = url;
  req.headers = {{"Accept", "application/json"}, {"User-Agent", user_agent(settings_)}};
  auto reply = LV_TRY(http_send(req));
  // 204 means no update. It is answered before the success test, so an empty body is never parsed
  // as a manifest.
  if (reply.status == 204) return std::optional<UpdateRelease>{};
  if (!reply.success()) return Err("update endpoint did not respond with a successful status code");

  auto manifest = LV_TRY(parse_json_strict(reply.body), "invalid updater response: ");
  auto release = LV_TRY(read_manifest(manifest));
  // Only a strictly newer release is answered; an equal or older one counts as no update.
  if (*SemVer::parse(release.version) > current_) return std::optional<UpdateRelease>(std::move(release));
  return std::optional<UpdateRelease>{};
}

Result<void> Updater::download_and_install(const UpdateRelease& release) const {
  // An older release, even one properly signed, is never installed under a newer number.
  auto version = SemVer::parse(release.version);
  // The caller passes the release in, so the test is repeated here. A version that does not parse
  // is refused as well.
  if (!version || !(*version > current_)) {
    return Err("version " + release.version + " is not newer than the running version " + current_.text());
  }
  HttpRequest req;
  req.url = release.url;
  // The body is bounded by package_size_limit() of the file that will be replaced.
  req.max_body_bytes = package_size_limit(settings_.install_target);
  req.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", user_agent(settings_)}};
  // logged holds the last byte count reported, so calls that bring no new bytes print nothing.
  std::uint64_t logged = 0;
  req.on_progress = [&logged](std::uint64_t received, std::uint64_t total) {
    // Only pieces that brought bytes, and only with a known total.
    if (total == 0 || received <= logged) return;
    logged = received;
    log_info(kTarget, "Download progress: {}%", download_percent_text(received, total));
  };
  auto reply = LV_TRY(http_send(req));
  if (!reply.success()) return Err("Download request failed with status: " + reply.status_text());
  log_info(kTarget, "Download completed");

  // The signature and its trusted comment are checked before the ELF test and the install, so
  // unverified bytes are never written as the program.
  const auto key = LV_TRY(MinisignPublicKey::from_base64_file(settings_.public_key));
  const auto sig = LV_TRY(MinisignSignature::from_base64_file(release.signature));
  LV_TRY_VOID(minisign_verify(reply.body, sig, key));
  // The version is signed only through the trusted comment: the package is the release the
  // manifest names only when the comment names that version.
  if (!trusted_comment_names_version(sig.trusted_comment, release.version)) {
    return Err("signature verification failed: the trusted comment does not name version " + release.version);
  }
  LV_TRY_VOID(check_executable_format(reply.body));
  return install_executable_atomically(reply.body, settings_.install_target);
}

// ---- commands ----

Result<std::optional<std::string>> check_for_updates(const UpdaterSettings& settings) {
  // This command logs each failure before answering it with its prefix;
  // download_and_install_update only answers its failures.
  auto created = Updater::create(settings);
  if (!created) log_error(kTarget, "Updater plugin error: {}", created.error());
  auto updater = LV_TRY(std::move(created), "Updater error: ");
  auto checked = updater.check();
  if (!checked) log_error(kTarget, "Failed to check for updates: {}", checked.error());
  auto release = LV_TRY(std::move(checked), "Failed to check for updates: ");
  if (!release) {
    log_info(kTarget, "No updates available, running latest version: {}", settings.current_version);
    return std::optional<std::string>{};
  }
  log_info(kTarget, "Update available: {} -> {}", settings.current_version, release->version);
  return std::optional<std::string>(release->version);
}

Result<void> download_and_install_update(const UpdaterSettings& settings) {
  auto updater = LV_TRY(Updater::create(settings), "Updater error: ");
  auto release = LV_TRY(updater.check(), "Failed to check for updates: ");
  if (!release) return Err("No update available");
  log_info(kTarget, "Downloading update version: {}", release->version);
  LV_TRY_VOID(updater.download_and_install(*release), "Failed to download and install update: ");
  log_info(kTarget, "Update installed successfully");
  return {};
}

// Answers an empty path when the link cannot be read; install_executable_atomically then refuses,
// and package_size_limit uses its fixed limit.
std::filesystem::path installed_executable_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // Run from an AppImage, the process image lies in a read-only mount; the file to replace
  // is the AppImage itself, which its runtime names in APPIMAGE beside the mount in APPDIR.
  // Programs started from inside an AppImage inherit both, so they count only when this
  // process's image lies in that mount: otherwise another application's file would be
  // replaced and started.
  const char* appimage = std::getenv("APPIMAGE");
  const char* appdir = std::getenv("APPDIR");
  if (appimage && appimage[0] == '/' && appdir && appdir[0] == '/') {
    std::string mount = std::filesystem::weakly_canonical(appdir, ec).string();
    if (!ec && !mount.empty()) {
      if (!mount.ends_with('/')) mount += '/';
      // The trailing slash keeps "/tmp/.mount_ab" from matching an image under "/tmp/.mount_abc/".
      if (exe.string().starts_with(mount)) return appimage;
    }
  }
  // After an install without a restart the old image shows as "... (deleted)"; the
  // file to replace is the one now at the original path.
  std::string s = exe.string();
  constexpr std::string_view kDeleted = " (deleted)";
  // The suffix is cut only when no file carries the full name, so "/opt/app/prog (deleted)"
  // becomes "/opt/app/prog".
  if (s.ends_with(kDeleted) && !std::filesystem::exists(exe, ec)) s.resize(s.size() - kDeleted.size());
  return s;
}

// Compile-time constants, plus the executable path found at run time.
UpdaterSettings updater_settings_from_build() {
  UpdaterSettings s;
  s.endpoint = build::kUpdaterEndpoint;
  s.public_key = build::kUpdaterPubkey;
  s.current_version = build::kVersion;
  s.install_target = installed_executable_path();
  return s;
}

}  // namespace lumivane

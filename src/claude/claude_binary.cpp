/*
 * Finds the Claude Code executable in a fixed order. It first tries the path saved under
 * "claudeBinaryPath" in the store's "settings" object, then the legacy claude_path.txt file in app
 * data, which is moved into the store once it verifies, then a fresh discovery. Discovery gathers
 * candidates from PATH, nvm node folders, user and system bin folders and the npm, pnpm and yarn
 * global folders. Each candidate gets a version probe bounded by probe_timeout, and each path is
 * kept once. choose_installation then picks the best one, which must verify before it is saved.
 * The command functions at the end wrap these, and set_claude_binary_path checks a user-supplied
 * path before it saves it.
 */
#include "claude/claude_binary.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <system_error>

#include "core/environment.hpp"
#include "core/logger.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "runtime/build_config.hpp"
#include "runtime/config.hpp"
#include "runtime/store.hpp"

namespace lumivane {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBinTarget = "lumivane_lib::claude_binary";
constexpr std::string_view kCmdTarget = "lumivane_lib::commands";
constexpr const char* kLegacyPathFile = "claude_path.txt";

// Exists (links followed) and is not a folder.
bool is_file(const fs::path& p) {
  // The error_code overload never throws. An unreadable path or a dangling link gives an error or
  // a not-found status, and both answer false.
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

Result<void> save_claude_path(Store& store, const std::string& path) {
  return update_object_member(store, "settings", [&](json& settings) { settings["claudeBinaryPath"] = path; });
}

std::optional<std::string> read_legacy_path(const fs::path& file) {
  // One path: a pipe, a device or a large file in its place is no such file.
  constexpr std::size_t kMaxLegacyFileBytes = 64 * 1024;
  std::string text;
  // A non-zero result from the read, or text that is not valid UTF-8, counts as no saved path.
  // Trimming then drops surrounding whitespace such as a trailing newline.
  if (read_regular_file(file, text, kMaxLegacyFileBytes) || !is_valid_utf8(text)) return std::nullopt;
  return trim_unicode(text);
}

ClaudeInstallation make_installation(const fs::path& p, std::string source, const SetupEnv& env) {
  auto path = utf8_lossy(p.string());
  // A candidate whose version probe gives nothing is still kept, with an empty version, and
  // compare_installations ranks it below every versioned one.
  auto version = get_claude_version(path, env.probe_timeout);
  return ClaudeInstallation{path, std::move(version), std::move(source), "System"};
}

std::optional<ClaudeInstallation> from_which(const SetupEnv& env) {
  log_debug(kBinTarget, "Method 1: Checking via 'which'/'where' command...");
  log_debug(kBinTarget, "Trying '{}' to find claude binary...", "which");
  // The search uses the PATH held in env, not the process's own, so the application's Environment
  // or a test decides what is found.
  auto found = find_in_path("claude", env.path_var);
  if (found) log_debug(kBinTarget, "'{}' found claude at: {}", "which", found->string());
  // A PATH hit that does not exist once links are followed, such as a dangling symlink, is logged
  // and discarded.
  if (found && !exists_following_links(*found)) {
    log_warn(kBinTarget, "Path from '{}' does not exist: {}", "which", found->string());
    found.reset();
  }
  if (!found) {
    log_debug(kBinTarget, "No Claude found via 'which'/'where' command");
    return std::nullopt;
  }
  auto inst = make_installation(*found, "which", env);
  log_info(kBinTarget, "Found Claude via 'which': {}", inst.path);
  return inst;
}

std::vector<ClaudeInstallation> from_nvm(const SetupEnv& env) {
  log_debug(kBinTarget, "Method 2: Checking NVM installations...");
  std::vector<ClaudeInstallation> out;
  fs::path root;
  // An NVM_DIR that is set but empty falls back to ~/.nvm. With neither of them, root stays empty
  // and nvm is skipped.
  if (env.nvm_dir && !env.nvm_dir->empty()) {
    root = *env.nvm_dir;
  } else if (!env.home.empty()) {
    root = env.home / ".nvm";
  }
  if (!root.empty()) {
    auto versions = root / "versions" / "node";
    log_debug(kBinTarget, "Checking NVM directory: {}", versions.string());
    std::error_code ec;
    if (fs::is_directory(versions, ec)) {
      // Sorted, so that equal versions in two node folders always resolve the same way.
      std::vector<std::string> names;
      for (fs::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        // Entries are judged without following links, so a symlinked version folder is skipped, as
        // is an entry whose status cannot be read.
        auto st = it->symlink_status(sec);
        if (sec || !fs::is_directory(st)) continue;
        names.push_back(it->path().filename().string());
      }
      // An iteration error stops the listing early, but the names collected so far are still
      // checked.
      if (ec) log_debug(kBinTarget, "Error reading NVM directory: {}", ec.message());
      // The sort is lexicographic, so "v18.0.0" comes before "v9.0.0". The order matters only
      // because choose_installation keeps the last of equal installations.
      std::sort(names.begin(), names.end());
      for (const auto& name : names) {
        auto candidate = versions / name / "bin" / "claude";
        if (!is_file(candidate)) continue;
        log_debug(kBinTarget, "Found Claude in NVM node {}: {}", name, candidate.string());
        // This gives a source such as "nvm (v20.1.0)", which source_priority recognises by its
        // "nvm" prefix.
        out.push_back(make_installation(candidate, "nvm (" + utf8_lossy(name) + ")", env));
      }
    }
  }
  log_debug(kBinTarget, "Found {} Claude installations in NVM", out.size());
  return out;
}

std::vector<ClaudeInstallation> from_user_and_system_folders(const SetupEnv& env) {
  log_debug(kBinTarget, "Method 3: Checking standard system paths...");
  std::vector<ClaudeInstallation> out;
  if (env.home.empty()) {
    log_warn(kBinTarget, "Could not determine home directory");
  } else {
    log_info(kBinTarget, "Checking user-specific paths. Home directory: {}", env.home.string());
    // The three user folders are checked in this order, and every hit is added, not only the
    // first.
    for (const auto& base : {env.home / ".local" / "bin", env.home / ".claude" / "local", env.home / "bin"}) {
      log_debug(kBinTarget, "Checking base path: {}", base.string());
      auto candidate = base / "claude";
      if (!is_file(candidate)) continue;
      log_info(kBinTarget, "Found Claude binary at: {}", candidate.string());
      auto inst = make_installation(candidate, "local-bin", env);
      log_info(kBinTarget, "Adding Claude installation: path={}, version={}", inst.path, optional_quoted(inst.version));
      out.push_back(std::move(inst));
    }
  }
  // The system folders are checked even when the home folder is unknown.
  for (const auto& dir : env.system_dirs) {
    auto candidate = dir / "claude";
    if (!is_file(candidate)) continue;
    log_info(kBinTarget, "Found Claude binary in standard path: {}", candidate.string());
    out.push_back(make_installation(candidate, "system", env));
  }
  log_debug(kBinTarget, "Found {} Claude installations in standard paths", out.size());
  return out;
}

std::vector<ClaudeInstallation> from_package_managers(const SetupEnv& env) {
  std::vector<fs::path> folders;
  // This runs npm itself, bounded by probe_timeout. When npm fails, this folder is simply left
  // out.
  if (auto prefix = npm_global_prefix(env)) folders.push_back(fs::path(*prefix) / "bin");
  if (!env.home.empty()) {
    folders.push_back(env.home / ".npm-global" / "bin");
    // An empty PNPM_HOME counts as unset and falls back to data_home/pnpm. The pnpm folder itself,
    // not a bin under it, is searched.
    if (env.pnpm_home && !env.pnpm_home->empty()) {
      folders.push_back(*env.pnpm_home);
    } else if (!env.data_home.empty()) {
      folders.push_back(env.data_home / "pnpm");
    }
    folders.push_back(env.home / ".yarn" / "bin");
    // Every package-manager folder except the npm prefix needs a known home folder.
    if (!env.config_home.empty()) folders.push_back(env.config_home / "yarn" / "global" / "node_modules" / ".bin");
  }
  std::vector<ClaudeInstallation> out;
  for (const auto& folder : folders) {
    auto candidate = folder / "claude";
    if (!is_file(candidate)) continue;
    log_info(kBinTarget, "Found Claude binary in npm path: {}", candidate.string());
    // Hits in the npm, pnpm and yarn folders all carry the label "npm" and so share one priority.
    out.push_back(make_installation(candidate, "npm", env));
  }
  return out;
}

}  // namespace

ojson ClaudeInstallation::to_json() const {
  ojson o = ojson::object();
  o["path"] = path;
  // A missing version is written as JSON null rather than left out, so the set of keys stays
  // fixed.
  o["version"] = version ? ojson(*version) : ojson(nullptr);
  o["source"] = source;
  o["installation_type"] = installation_type;
  return o;
}

std::string ClaudeInstallation::debug_string() const {
  // Doubled braces are literal braces in a fmt format string.
  return fmt::format("ClaudeInstallation {{ path: {}, version: {}, source: {}, installation_type: {} }}",
                     debug_quoted(path), optional_quoted(version), debug_quoted(source),
                     debug_quoted(installation_type));
}

SetupEnv SetupEnv::from_app(AppHandle& app) {
  SetupEnv e;
  const Paths& p = app.paths();
  e.home = p.home;
  e.config_home = p.config_home;
  e.data_home = p.data_home;
  const Environment& env = app.environment();
  e.path_var = env.get("PATH").value_or("");
  e.nvm_dir = env.get("NVM_DIR");
  e.pnpm_home = env.get("PNPM_HOME");
  e.claude_config_dir = env.get("CLAUDE_CONFIG_DIR");
  e.anthropic_api_key = env.get("ANTHROPIC_API_KEY");
  e.system_dirs = env.system_bin_dirs;
  // This value comes from the process environment, not from the app's Environment. When it is
  // present, it replaces the 15-second default for every probe.
  if (auto ms = ms_from_process_environment("LUMIVANE_PROBE_MS")) e.probe_timeout = *ms;
  return e;
}

std::string claude_not_found_text() {
  return std::string("Claude Code not found. Please ensure it's installed. For installation details, visit: ") +
         build::kDocsBaseUrl + "/docs/getting-started/first-tool#prerequisites";
}

// ---- choice ----

unsigned source_priority(std::string_view source) {
  // A source_priority rank decides only between two unversioned installations. Labels that carry a
  // node version match by prefix, and any unlisted label gets 10.
  if (source == "which") return 1;
  if (source == "homebrew") return 2;
  if (source == "system") return 3;
  if (source.starts_with("nvm")) return 4;
  if (source == "local-bin") return 5;
  if (source == "npm") return 6;
  return 10;
}

std::strong_ordering compare_installations(const ClaudeInstallation& a, const ClaudeInstallation& b) {
  // Any version is greater than none, whatever the source labels are.
  if (!a.version && b.version) return std::strong_ordering::less;
  if (a.version && !b.version) return std::strong_ordering::greater;
  if (a.version && b.version) {
    // Missing trailing parts count as 0, so "1.0" equals "1.0.0", and "1.10" beats "1.9" because
    // 10 > 9.
    auto pa = parse_version_parts(*a.version);
    auto pb = parse_version_parts(*b.version);
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
      std::uint32_t x = i < pa.size() ? pa[i] : 0;
      std::uint32_t y = i < pb.size() ? pb[i] : 0;
      if (x != y) return x <=> y;
    }
    // Two equal versions end the comparison here, so source labels are never consulted between
    // versioned installations.
    return std::strong_ordering::equal;
  }
  return source_priority(a.source) <=> source_priority(b.source);
}

const ClaudeInstallation& choose_installation(const std::vector<ClaudeInstallation>& list) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < list.size(); ++i) {
    // With >=, a later element equal to the current best replaces it, so the last of equals wins.
    // A one-element list skips the loop and returns list[0].
    if (compare_installations(list[i], list[best]) >= 0) best = i;
  }
  return list[best];
}

// ---- discovery ----

std::optional<std::string> npm_global_prefix(const SetupEnv& env) {
  ProcessSpec spec;
  spec.program = "npm";
  spec.args = {"config", "get", "prefix"};
  spec.env["PATH"] = env.path_var;
  if (!env.home.empty()) spec.env["HOME"] = env.home.string();
  spec.timeout = env.probe_timeout;
  auto r = run_process(spec);
  // A failure to start, a non-zero exit and blank output each give none.
  if (!r || !r->success()) return std::nullopt;
  auto prefix = trim_ascii(utf8_lossy(r->stdout_bytes));
  if (prefix.empty()) return std::nullopt;
  return prefix;
}

std::vector<ClaudeInstallation> discover_claude_installations(const SetupEnv& env) {
  log_info(kBinTarget, "Starting comprehensive Claude installation search...");
  std::vector<ClaudeInstallation> all;
  if (auto which = from_which(env)) all.push_back(std::move(*which));
  for (auto& i : from_nvm(env)) all.push_back(std::move(i));
  for (auto& i : from_user_and_system_folders(env)) all.push_back(std::move(i));
  for (auto& i : from_package_managers(env)) all.push_back(std::move(i));

  std::vector<ClaudeInstallation> unique;
  for (auto& i : all) {
    // Paths are compared as strings, and the first occurrence is kept. A PATH hit that is also
    // /usr/local/bin/claude therefore keeps the source "which".
    bool seen =
        std::any_of(unique.begin(), unique.end(), [&](const ClaudeInstallation& u) { return u.path == i.path; });
    if (!seen) unique.push_back(std::move(i));
  }
  return unique;
}

Result<std::string> find_claude_binary(AppHandle& app) { return find_claude_binary(app, SetupEnv::from_app(app)); }

Result<std::string> find_claude_binary(AppHandle& app, const SetupEnv& env) {
  log_info(kBinTarget, "Searching for claude binary...");

  // The saved path is trimmed and used only while it still verifies. A settings value that is not
  // an object, a missing or non-string member, or a failed verification falls through to the
  // legacy file.
  if (auto store = app.store(kStoreFileName)) {
    auto settings = (*store)->get("settings");
    if (settings && settings->is_object()) {
      auto it = settings->find("claudeBinaryPath");
      if (it != settings->end() && it->is_string()) {
        auto path = trim_unicode(it->get<std::string>());
        if (verify_claude_binary(path, env.probe_timeout)) {
          log_info(kBinTarget, "Using saved Claude path from store: {}", path);
          return path;
        }
      }
    }
  }

  auto legacy = app.paths().app_data() / kLegacyPathFile;
  // The legacy file is deleted only after its path has been saved to the store. If the save fails,
  // the file stays and the path is still returned, so the next call tries the move again.
  if (exists_following_links(legacy)) {
    auto path = read_legacy_path(legacy);
    if (path && verify_claude_binary(*path, env.probe_timeout)) {
      log_info(kBinTarget, "Using saved Claude path from file: {}", *path);
      if (auto store = app.store(kStoreFileName)) {
        if (auto saved = save_claude_path(**store, *path)) {
          log_info(kBinTarget, "Migrated claude_path to store");
          std::error_code ec;
          fs::remove(legacy, ec);
          if (ec) log_warn(kBinTarget, "Failed to remove old claude_path.txt file: {}", ec.message());
        } else {
          log_warn(kBinTarget, "Failed to migrate claude_path to store: {}", saved.error());
        }
      }
      return *path;
    }
  }

  auto candidates = discover_claude_installations(env);
  for (const auto& i : candidates) log_info(kBinTarget, "Found Claude installation: {}", i.debug_string());
  // The choice is verified before it is saved or used: a program that merely sits where
  // Claude Code usually does (or hangs) must not become the remembered one.
  while (!candidates.empty()) {
    const ClaudeInstallation& best = choose_installation(candidates);
    if (!verify_claude_binary(best.path, env.probe_timeout)) {
      // The index is derived from the reference's address because best points into candidates. The
      // next pass chooses again among the rest, so when the highest version fails, the next best
      // is tried.
      candidates.erase(candidates.begin() + (&best - candidates.data()));
      continue;
    }
    log_info(kBinTarget, "Selected Claude at: {} ({})", best.path, best.source);
    // A failed save is only logged, and the verified path is returned anyway.
    if (auto store = app.store(kStoreFileName)) {
      if (auto saved = save_claude_path(**store, best.path)) {
        log_info(kBinTarget, "Saved discovered Claude path to store: {}", best.path);
      } else {
        log_warn(kBinTarget, "Failed to save discovered Claude path to store: {}", saved.error());
      }
    }
    return best.path;
  }
  log_error(kBinTarget, "Could not find claude binary in any location");
  // This is reached when discovery found nothing or every candidate failed verification.
  return Err(claude_not_found_text());
}

// ---- commands ----

bool check_claude_installed(AppHandle& app, const SetupEnv& env) {
  log_info(kCmdTarget, "Checking if Claude Code is installed");
  // Any error, not only not-found, answers false. A success may also save a newly discovered path
  // as a side effect.
  if (!find_claude_binary(app, env)) {
    log_info(kCmdTarget, "Claude Code is not installed");
    return false;
  }
  log_info(kCmdTarget, "Claude Code is installed");
  return true;
}

Result<std::string> get_claude_binary_path(AppHandle& app, const SetupEnv& env) {
  log_info(kCmdTarget, "Getting current Claude binary path");
  return find_claude_binary(app, env);
}

Result<void> set_claude_binary_path(AppHandle& app, const std::string& path, const SetupEnv& env) {
  log_info(kCmdTarget, "Setting Claude binary path to: {}", path);
  std::error_code ec;
  auto st = fs::status(path, ec);
  // fs::status follows links, so a symlink that leads to an executable passes this check and the
  // next one.
  if (ec || !fs::exists(st)) return Err("Claude binary path does not exist");
  // The settings page offers only what discovery found, but the saved path is run later:
  // take only a program that answers as Claude Code.
  if (!fs::is_regular_file(st) || ::access(path.c_str(), X_OK) != 0) {
    return Err("Claude binary path is not an executable file");
  }
  if (!verify_claude_binary(path, env.probe_timeout)) return Err("Claude binary path does not run as Claude Code");
  // The store is opened only after every check has passed, so a rejected path leaves it untouched.
  auto store = LV_TRY(app.store(kStoreFileName), "Failed to get store: ");
  LV_TRY_VOID(save_claude_path(*store, path), "Failed to save Claude path to store: ");
  log_info(kCmdTarget, "Successfully saved Claude path to store");
  return {};
}

std::vector<ClaudeInstallation> list_claude_installations(const SetupEnv& env) {
  log_info(kCmdTarget, "Listing all Claude installations");
  // Listing reads neither the saved path nor the legacy file and saves nothing.
  return discover_claude_installations(env);
}

}  // namespace lumivane

#include "claude/claude_binary.hpp"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "account/auth_mode.hpp"
#include "core/logger.hpp"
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

// A quoted text as log lines show it: backslashes and quotes escaped, control characters
// written as escapes so a hostile file name cannot forge a log line.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string optional_quoted(const std::optional<std::string>& v) {
  return v ? "Some(" + debug_quoted(*v) + ")" : "None";
}

std::string exit_code_text(const ProcessOutput& out) {
  return out.signal != 0 ? std::string("None") : fmt::format("Some({})", out.exit_code);
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

// Exists (links followed) and is not a folder.
bool is_file(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec)) && !ec;
}

// A path without a "/" names a file in the working folder, never a PATH search.
std::string exec_path(const std::string& path) { return path.find('/') == std::string::npos ? "./" + path : path; }

Result<ProcessOutput> run_version_child(const std::string& path, std::chrono::milliseconds timeout) {
  ProcessSpec spec;
  spec.program = exec_path(path);
  spec.args = {"--version"};
  // A script installation ("#!/usr/bin/env node", as nvm's) needs the node that lies beside
  // it, and a desktop session's PATH rarely has nvm's folders: look in Claude Code's own
  // folder first, as its runs do.
  const auto dir = fs::path(path).parent_path();
  if (dir.is_absolute()) {
    const char* inherited = std::getenv("PATH");
    spec.env["PATH"] = inherited && *inherited ? dir.string() + ":" + inherited : dir.string();
  }
  spec.timeout = timeout;
  return run_process(spec);
}

Result<void> save_claude_path(Store& store, const std::string& path) {
  return update_object_member(store, "settings", [&](json& settings) { settings["claudeBinaryPath"] = path; });
}

std::optional<std::string> read_legacy_path(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_valid_utf8(text)) return std::nullopt;
  return trim_unicode(text);
}

ClaudeInstallation make_installation(const fs::path& p, std::string source, const SetupEnv& env) {
  auto path = utf8_lossy(p.string());
  auto version = get_claude_version(path, env.probe_timeout);
  return ClaudeInstallation{path, std::move(version), std::move(source), "System"};
}

std::optional<ClaudeInstallation> from_which(const SetupEnv& env) {
  log_debug(kBinTarget, "Method 1: Checking via 'which'/'where' command...");
  log_debug(kBinTarget, "Trying '{}' to find claude binary...", "which");
  auto found = find_in_path("claude", env.path_var);
  if (found) log_debug(kBinTarget, "'{}' found claude at: {}", "which", found->string());
  if (found && !path_exists(*found)) {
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
        auto st = it->symlink_status(sec);
        if (sec || !fs::is_directory(st)) continue;
        names.push_back(it->path().filename().string());
      }
      if (ec) log_debug(kBinTarget, "Error reading NVM directory: {}", ec.message());
      std::sort(names.begin(), names.end());
      for (const auto& name : names) {
        auto candidate = versions / name / "bin" / "claude";
        if (!is_file(candidate)) continue;
        log_debug(kBinTarget, "Found Claude in NVM node {}: {}", name, candidate.string());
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
  if (auto prefix = npm_global_prefix(env)) folders.push_back(fs::path(*prefix) / "bin");
  if (!env.home.empty()) {
    folders.push_back(env.home / ".npm-global" / "bin");
    if (env.pnpm_home && !env.pnpm_home->empty()) {
      folders.push_back(*env.pnpm_home);
    } else if (!env.data_home.empty()) {
      folders.push_back(env.data_home / "pnpm");
    }
    folders.push_back(env.home / ".yarn" / "bin");
    if (!env.config_home.empty()) folders.push_back(env.config_home / "yarn" / "global" / "node_modules" / ".bin");
  }
  std::vector<ClaudeInstallation> out;
  for (const auto& folder : folders) {
    auto candidate = folder / "claude";
    if (!is_file(candidate)) continue;
    log_info(kBinTarget, "Found Claude binary in npm path: {}", candidate.string());
    out.push_back(make_installation(candidate, "npm", env));
  }
  return out;
}

}  // namespace

ojson ClaudeInstallation::to_json() const {
  ojson o = ojson::object();
  o["path"] = path;
  o["version"] = version ? ojson(*version) : ojson(nullptr);
  o["source"] = source;
  o["installation_type"] = installation_type;
  return o;
}

std::string ClaudeInstallation::debug_string() const {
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
  e.path_var = env_text("PATH").value_or("");
  e.nvm_dir = env_text("NVM_DIR");
  e.pnpm_home = env_text("PNPM_HOME");
  e.claude_config_dir = env_text("CLAUDE_CONFIG_DIR");
  e.anthropic_api_key = env_text("ANTHROPIC_API_KEY");
  return e;
}

std::string claude_not_found_text() {
  return std::string("Claude Code not found. Please ensure it's installed. For installation details, visit: ") +
         build::kDocsBaseUrl + "/docs/getting-started/first-tool#prerequisites";
}

// ---- versions and choice ----

std::optional<std::string> extract_claude_version(std::string_view output) {
  // ICU's \d is any Unicode decimal digit, as the version texts of other scripts need.
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(output.data(), output.size()));
  icu::RegexMatcher matcher(u"(\\d+\\.\\d+\\.\\d+(?:-[a-zA-Z0-9.-]+)?(?:\\+[a-zA-Z0-9.-]+)?)", input, 0, status);
  if (U_FAILURE(status)) return std::nullopt;
  if (!matcher.find(status) || U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString group = matcher.group(1, status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  group.toUTF8String(out);
  return out;
}

std::optional<std::string> get_claude_version(const std::string& path, std::chrono::milliseconds timeout) {
  log_debug(kBinTarget, "Getting version for Claude binary: {}", path);
  auto r = run_version_child(path, timeout);
  if (!r) {
    log_debug(kBinTarget, "Failed to execute {} for version check: {}", path, r.error());
    return std::nullopt;
  }
  if (r->timed_out) {
    log_debug(kBinTarget, "Version check of {} timed out", path);
    return std::nullopt;
  }
  if (!r->success()) {
    log_debug(kBinTarget, "Failed to get version for {} - exit code: {}", path, exit_code_text(*r));
    return std::nullopt;
  }
  auto output = utf8_lossy(r->stdout_bytes);
  log_debug(kBinTarget, "Raw version output: {}", debug_quoted(output));
  auto version = extract_claude_version(output);
  if (version) {
    log_debug(kBinTarget, "Extracted version: {}", debug_quoted(*version));
  } else {
    log_debug(kBinTarget, "No version found in output");
  }
  log_debug(kBinTarget, "Successfully got version for {}: {}", path, optional_quoted(version));
  return version;
}

bool verify_claude_binary(const std::string& path, std::chrono::milliseconds timeout) {
  log_debug(kBinTarget, "Verifying Claude binary: {}", path);
  auto r = run_version_child(path, timeout);
  if (!r) {
    log_warn(kBinTarget, "Failed to execute binary at {}: {}", path, r.error());
    return false;
  }
  if (r->timed_out) {
    log_warn(kBinTarget, "Binary at {} did not answer --version within {} ms", path, timeout.count());
    return false;
  }
  if (!r->success()) {
    log_warn(kBinTarget, "Binary at {} failed to execute: exit code {}", path, exit_code_text(*r));
    return false;
  }
  if (to_lower_unicode(utf8_lossy(r->stdout_bytes)).find("claude") == std::string::npos) {
    log_warn(kBinTarget, "Binary at {} did not return 'claude' in version output", path);
    return false;
  }
  return true;
}

std::vector<std::uint32_t> parse_version_parts(std::string_view version) {
  std::vector<std::uint32_t> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = version.find('.', start);
    auto piece = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The leading run of numeric characters (any script); only an ASCII run counts.
    int32_t i = 0;
    const int32_t len = static_cast<int32_t>(piece.size());
    bool ascii = true;
    while (i < len) {
      int32_t next = i;
      UChar32 c;
      U8_NEXT(reinterpret_cast<const uint8_t*>(piece.data()), next, len, c);
      if (c < 0 || (U_GET_GC_MASK(c) & U_GC_N_MASK) == 0) break;
      if (c < '0' || c > '9') ascii = false;
      i = next;
    }
    if (i > 0 && ascii) {
      std::uint64_t value = 0;
      bool overflow = false;
      for (int32_t k = 0; k < i; ++k) {
        value = value * 10 + static_cast<std::uint64_t>(piece[k] - '0');
        if (value > 0xFFFFFFFFull) {
          overflow = true;
          break;
        }
      }
      if (!overflow) parts.push_back(static_cast<std::uint32_t>(value));
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

unsigned source_priority(std::string_view source) {
  if (source == "which") return 1;
  if (source == "homebrew") return 2;
  if (source == "system") return 3;
  if (source.starts_with("nvm")) return 4;
  if (source == "local-bin") return 5;
  if (source == "npm") return 6;
  return 10;
}

std::strong_ordering compare_installations(const ClaudeInstallation& a, const ClaudeInstallation& b) {
  if (!a.version && b.version) return std::strong_ordering::less;
  if (a.version && !b.version) return std::strong_ordering::greater;
  if (a.version && b.version) {
    auto pa = parse_version_parts(*a.version);
    auto pb = parse_version_parts(*b.version);
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
      std::uint32_t x = i < pa.size() ? pa[i] : 0;
      std::uint32_t y = i < pb.size() ? pb[i] : 0;
      if (x != y) return x <=> y;
    }
    return std::strong_ordering::equal;
  }
  return source_priority(a.source) <=> source_priority(b.source);
}

const ClaudeInstallation& choose_installation(const std::vector<ClaudeInstallation>& list) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < list.size(); ++i) {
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
    bool seen =
        std::any_of(unique.begin(), unique.end(), [&](const ClaudeInstallation& u) { return u.path == i.path; });
    if (!seen) unique.push_back(std::move(i));
  }
  return unique;
}

Result<std::string> find_claude_binary(AppHandle& app) { return find_claude_binary(app, SetupEnv::from_app(app)); }

Result<std::string> find_claude_binary(AppHandle& app, const SetupEnv& env) {
  log_info(kBinTarget, "Searching for claude binary...");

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
  if (path_exists(legacy)) {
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
      candidates.erase(candidates.begin() + (&best - candidates.data()));
      continue;
    }
    log_info(kBinTarget, "Selected Claude at: {} ({})", best.path, best.source);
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
  return Err(claude_not_found_text());
}

// ---- commands ----

bool check_claude_installed(AppHandle& app, const SetupEnv& env) {
  log_info(kCmdTarget, "Checking if Claude Code is installed");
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
  if (ec || !fs::exists(st)) return Err("Claude binary path does not exist");
  // The settings page offers only what discovery found, but the saved path is run later:
  // take only a program that answers as Claude Code.
  if (!fs::is_regular_file(st) || ::access(path.c_str(), X_OK) != 0) {
    return Err("Claude binary path is not an executable file");
  }
  if (!verify_claude_binary(path, env.probe_timeout)) return Err("Claude binary path does not run as Claude Code");
  auto store = app.store(kStoreFileName);
  if (!store) return Err("Failed to get store: " + store.error());
  if (auto saved = save_claude_path(**store, path); !saved) {
    return Err("Failed to save Claude path to store: " + saved.error());
  }
  log_info(kCmdTarget, "Successfully saved Claude path to store");
  return {};
}

std::vector<ClaudeInstallation> list_claude_installations(const SetupEnv& env) {
  log_info(kCmdTarget, "Listing all Claude installations");
  return discover_claude_installations(env);
}

// ---- the command line of a run ----

bool is_node_script(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    const std::string ext = name.substr(dot + 1);
    if (is_valid_utf8(ext)) return ext == "js" || ext == "mjs" || ext == "cjs";
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Only a "#!" line can say node; anything else (a native program) is run directly
  // without reading further.
  char head[2];
  if (!in.read(head, 2) || head[0] != '#' || head[1] != '!') return false;
  std::string line = "#!";
  char c;
  while (in.get(c)) {
    line += c;
    if (c == '\n') break;
  }
  if (in.bad()) return false;
  return is_valid_utf8(line) && line.find("node") != std::string::npos;
}

ProcessSpec create_claude_command(const std::string& claude_path, std::vector<std::string> args,
                                  const fs::path& working_dir, AppHandle& app,
                                  std::optional<std::string> bedrock_token) {
  return create_claude_command(claude_path, std::move(args), working_dir, app, std::move(bedrock_token),
                               SetupEnv::from_app(app));
}

ProcessSpec create_claude_command(const std::string& claude_path, std::vector<std::string> args,
                                  const fs::path& working_dir, AppHandle& app, std::optional<std::string> bedrock_token,
                                  const SetupEnv& env) {
  ProcessSpec spec;
  if (is_node_script(claude_path)) {
    spec.program = "node";
    // An nvm installation's script belongs to the node beside it, whatever node PATH has.
    if (claude_path.find("/.nvm/") != std::string::npos) {
      auto node = fs::path(claude_path).parent_path() / "node";
      if (path_exists(node)) spec.program = utf8_lossy(node.string());
    }
    spec.args.push_back(claude_path);
  } else {
    spec.program = claude_path;
  }
  for (auto& a : args) spec.args.push_back(std::move(a));

  // Claude Code (and the node it may need) is found first where Claude Code itself lies, then
  // in npm's global folder, then where the application finds programs. Only absolute folders:
  // a relative or empty PATH entry would search the tool folder.
  std::vector<std::string> folders;
  auto add_folder = [&](const fs::path& dir) {
    if (dir.empty() || !dir.is_absolute()) return;
    auto text = dir.string();
    if (std::find(folders.begin(), folders.end(), text) == folders.end()) folders.push_back(text);
  };
  add_folder(fs::path(claude_path).parent_path());
  if (auto prefix = npm_global_prefix(env)) add_folder(fs::path(*prefix) / "bin");
  std::string path_value;
  for (const auto& f : folders) path_value += (path_value.empty() ? "" : ":") + f;
  if (!env.path_var.empty()) path_value += (path_value.empty() ? "" : ":") + env.path_var;
  if (!path_value.empty()) spec.env["PATH"] = path_value;

  spec.env["NODE_ENV"] = "production";

  if (get_auth_mode(app) == AuthMode::Byok) {
    log_info(kBinTarget, "Configuring Claude Code for BYOK mode (user's own authentication)");
  } else {
    log_info(kBinTarget, "Configuring Claude Code for Managed mode (AWS Bedrock)");
    auto config = load_app_config();
    spec.env["CLAUDE_CODE_USE_BEDROCK"] = "1";
    spec.env["AWS_REGION"] = config.aws_region;
    if (config.anthropic_model) spec.env["ANTHROPIC_MODEL"] = *config.anthropic_model;
    if (config.anthropic_small_fast_model) spec.env["ANTHROPIC_SMALL_FAST_MODEL"] = *config.anthropic_small_fast_model;
    if (bedrock_token) {
      log_info(kBinTarget, "Setting AWS_BEARER_TOKEN_BEDROCK environment variable for Claude Code");
      spec.env["AWS_BEARER_TOKEN_BEDROCK"] = std::move(*bedrock_token);
    }
  }

  if (auto store = app.store(kStoreFileName)) {
    auto settings = (*store)->get("settings");
    if (settings && settings->is_object()) {
      auto it = settings->find("gitBashPath");
      if (it != settings->end() && it->is_string()) {
        auto git_bash = it->get<std::string>();
        log_info(kBinTarget, "Setting CLAUDE_CODE_GIT_BASH_PATH to: {}", git_bash);
        spec.env["CLAUDE_CODE_GIT_BASH_PATH"] = git_bash;
      }
    }
  }

  spec.cwd = working_dir;
  return spec;
}

}  // namespace lumivane

#pragma once
// Finding and choosing the Claude Code program, and the commands that show and set it.
//
// Users install Claude Code in many ways (npm with the system prefix or a user prefix, nvm,
// pnpm, yarn, the native installer in ~/.local/bin or ~/.claude/local). Nothing is cached:
// each call looks at the machine anew, so an install or uninstall is seen at the next call.
// Every "--version" run of a candidate is bounded (a hung program must not freeze a caller).
#include <chrono>
#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "claude/claude_version.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"
#include "runtime/app_handle.hpp"

namespace lumivane {

// One Claude Code installation found on the machine.
struct ClaudeInstallation {
  std::string path;
  std::optional<std::string> version;
  std::string source;  // "which", "nvm (<node version>)", "local-bin", "system", "npm"
  std::string installation_type = "System";

  // {"path", "version", "source", "installation_type"} in this order; version null when none.
  ojson to_json() const;
  // ClaudeInstallation { path: "...", version: Some("..."), source: "...", installation_type: "System" }
  std::string debug_string() const;
  bool operator==(const ClaudeInstallation&) const = default;
};

// What the search and the builders read from the machine. `from_app` takes the folders from
// the application's Paths and the rest from its Environment; tests build their own.
struct SetupEnv {
  std::filesystem::path home;                    // empty when the home folder is unknown
  std::filesystem::path config_home;             // $XDG_CONFIG_HOME or ~/.config
  std::filesystem::path data_home;               // $XDG_DATA_HOME or ~/.local/share
  std::string path_var;                          // the application's PATH
  std::optional<std::string> nvm_dir;            // $NVM_DIR
  std::optional<std::string> pnpm_home;          // $PNPM_HOME
  std::optional<std::string> claude_config_dir;  // $CLAUDE_CONFIG_DIR
  std::optional<std::string> anthropic_api_key;  // $ANTHROPIC_API_KEY
  std::vector<std::filesystem::path> system_dirs{"/usr/local/bin", "/usr/bin"};
  // Bounds every "--version" run of a candidate and the "npm config get prefix" query.
  std::chrono::milliseconds probe_timeout{std::chrono::seconds(15)};

  static SetupEnv from_app(AppHandle& app);
};

// The text the pages recognise by "Claude Code not found".
std::string claude_not_found_text();

// The path of the Claude Code executable: the saved one while it verifies, else the legacy
// file's (moved into the store), else a fresh discovery (whose choice is saved), else the
// not-found text.
Result<std::string> find_claude_binary(AppHandle& app);
Result<std::string> find_claude_binary(AppHandle& app, const SetupEnv& env);

// Every installation found, in search order, each path once. Never fails.
std::vector<ClaudeInstallation> discover_claude_installations(const SetupEnv& env);

// Orders installations without a version by how they were found.
unsigned source_priority(std::string_view source);
// Any version beats none; versions compare numerically (1.0 == 1.0.0); labels break ties
// only between unversioned installations.
std::strong_ordering compare_installations(const ClaudeInstallation& a, const ClaudeInstallation& b);
// The maximum; among equals the one found last. The list must not be empty.
const ClaudeInstallation& choose_installation(const std::vector<ClaudeInstallation>& list);

// "npm config get prefix" (trimmed), or none when npm is missing, fails or prints nothing.
std::optional<std::string> npm_global_prefix(const SetupEnv& env);

// The commands of this area (they log on "lumivane_lib::commands").
bool check_claude_installed(AppHandle& app, const SetupEnv& env);
Result<std::string> get_claude_binary_path(AppHandle& app, const SetupEnv& env);
// Only a regular executable file that runs as Claude Code is accepted.
Result<void> set_claude_binary_path(AppHandle& app, const std::string& path, const SetupEnv& env);
std::vector<ClaudeInstallation> list_claude_installations(const SetupEnv& env);

}  // namespace lumivane

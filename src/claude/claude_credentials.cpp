#include "claude/claude_credentials.hpp"

#include <algorithm>
#include <system_error>

#include "core/logger.hpp"
#include "core/text.hpp"

namespace lumivane {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "lumivane_lib::claude_process";
}

std::vector<fs::path> claude_credential_candidates(const SetupEnv& env) {
  // Every place below belongs to the user's home; without one there is nothing to look at,
  // and only ANTHROPIC_API_KEY can tell.
  if (env.home.empty()) return {};
  // Claude Code keeps its sign-in in its configuration folder (~/.claude unless
  // CLAUDE_CONFIG_DIR moves it); older versions used auth.json / config.json files there and
  // under the XDG configuration folder.
  fs::path claude_dir;
  if (env.claude_config_dir && !env.claude_config_dir->empty()) {
    claude_dir = *env.claude_config_dir;
  } else {
    claude_dir = env.home / ".claude";
  }
  fs::path xdg_dir;
  if (!env.config_home.empty()) xdg_dir = env.config_home / "claude";

  std::vector<fs::path> out;
  auto add = [&](const fs::path& p) {
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  };
  if (!claude_dir.empty()) add(claude_dir / ".credentials.json");
  if (!xdg_dir.empty()) add(xdg_dir / "auth.json");
  if (!claude_dir.empty()) {
    add(claude_dir / "auth.json");
    add(claude_dir / "config.json");
  }
  if (!xdg_dir.empty()) add(xdg_dir / "config.json");
  return out;
}

bool check_claude_authenticated(AppHandle& app, const SetupEnv& env) {
  log_info(kTarget, "Checking Claude Code authentication status");
  auto binary = find_claude_binary(app, env);
  if (!binary) {
    log_warn(kTarget, "Claude binary not found: {}", binary.error());
    return false;
  }
  log_info(kTarget, "Claude binary found at: {}", *binary);

  if (env.anthropic_api_key && !trim_unicode(*env.anthropic_api_key).empty()) {
    log_info(kTarget, "Found ANTHROPIC_API_KEY environment variable");
    return true;
  }

  for (const auto& candidate : claude_credential_candidates(env)) {
    log_debug(kTarget, "Checking for auth file at: {}", candidate.string());
    std::error_code ec;
    auto st = fs::status(candidate, ec);
    if (!ec && fs::exists(st)) {
      log_info(kTarget, "Found auth file at: {}", candidate.string());
      log_info(kTarget, "Found Claude auth configuration file");
      return true;
    }
  }
  log_warn(kTarget, "No Claude authentication method found");
  return false;
}

}  // namespace lumivane

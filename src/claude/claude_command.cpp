/*
 * Prepares, without starting it, the child process of one Claude Code run. It decides whether the
 * executable must be started through node and appends the run's arguments. It builds PATH from the
 * executable's folder, npm's global bin folder and the application's search path. It then sets the
 * environment of the access mode and an optional Git Bash path from the store's settings. The
 * shorter overload only takes its SetupEnv from the application and forwards.
 */
#include "claude/claude_command.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "account/auth_mode.hpp"
#include "core/logger.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "runtime/config.hpp"
#include "runtime/store.hpp"

namespace lumivane {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBinTarget = "lumivane_lib::claude_binary";

}  // namespace

bool is_node_script(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // A dot at position 0 (a name like ".js") is no extension. Any valid UTF-8 extension decides on
  // its own: "cli.mjs" gives true, while "claude.bin" gives false without the file being opened.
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
  // Reads up to and including the first newline, or the whole file when it has none.
  while (in.get(c)) {
    line += c;
    if (c == '\n') break;
  }
  // Only a read error fails here; reaching end of file after a short first line is fine.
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
      // The node beside the script replaces "node" only when it exists; otherwise PATH finds one.
      if (exists_following_links(node)) spec.program = utf8_lossy(node.string());
    }
    // The script path goes before the run's own arguments, so node receives it as the script to
    // run.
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
    // Duplicates are dropped, so an executable that lies in npm's bin folder adds that folder
    // once.
    if (std::find(folders.begin(), folders.end(), text) == folders.end()) folders.push_back(text);
  };
  add_folder(fs::path(claude_path).parent_path());
  if (auto prefix = npm_global_prefix(env)) add_folder(fs::path(*prefix) / "bin");
  std::string path_value;
  for (const auto& f : folders) path_value += (path_value.empty() ? "" : ":") + f;
  // For example, folders ["/opt/npm/bin"] and a path_var of "/usr/bin:/bin" give
  // "/opt/npm/bin:/usr/bin:/bin".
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
    // The token is only used in managed mode; in BYOK mode a passed token is ignored.
    if (bedrock_token) {
      log_info(kBinTarget, "Setting AWS_BEARER_TOKEN_BEDROCK environment variable for Claude Code");
      spec.env["AWS_BEARER_TOKEN_BEDROCK"] = std::move(*bedrock_token);
    }
  }

  if (auto store = app.store(kStoreFileName)) {
    auto settings = (*store)->get("settings");
    // The variable is set only when "settings" is an object and "gitBashPath" in it is a string.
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

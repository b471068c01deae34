/*
 * Checks for git and installs Claude Code with npm into a prefix that belongs to the user.
 * claude_install_prefix takes npm's global prefix only when inside_folder and writable_prefix both
 * accept it, and ~/.local otherwise. install_claude_code runs npm with that prefix and the
 * SetupEnv's PATH and HOME, then turns npm's output and exit status into the text it returns.
 */
#include "claude/setup_commands.hpp"

#include <unistd.h>

#include <system_error>

#include "core/logger.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace lumivane {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "lumivane_lib::commands";

// npm -g writes <prefix>/lib/node_modules and <prefix>/bin; each must be writable when it
// exists, and the prefix itself must be a folder we can write into.
bool writable_prefix(const fs::path& prefix) {
  std::error_code ec;
  // A relative or missing prefix fails at once, before any permission is checked.
  if (!prefix.is_absolute() || !fs::is_directory(prefix, ec)) return false;
  if (::access(prefix.c_str(), W_OK) != 0) return false;
  for (const auto& sub : {prefix / "bin", prefix / "lib", prefix / "lib" / "node_modules"}) {
    // A subfolder that is missing passes, because npm creates it inside the prefix it can write;
    // one that exists must itself be writable.
    if (fs::exists(sub, ec) && ::access(sub.c_str(), W_OK) != 0) return false;
  }
  return true;
}
// Whether `path` lies inside `folder` once links are followed.
bool inside_folder(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  // Following links means a link in the home folder that points to /usr/local is judged by where
  // it leads.
  const fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path base = fs::weakly_canonical(folder, ec);
  if (ec || base.empty()) return false;
  const fs::path rel = real.lexically_relative(base);
  // Outside means an empty relative path (such as a different root) or one starting with "..";
  // e.g. /home/u/.npm against /home/u gives ".npm", and the folder itself gives "." and counts as
  // inside.
  return !rel.empty() && *rel.begin() != "..";
}
}  // namespace

std::string exit_status_text(const ProcessOutput& out) {
  if (out.signal != 0) return fmt::format("signal: {}", out.signal);
  return fmt::format("exit status: {}", out.exit_code);
}

bool check_git_installed(const SetupEnv& env) {
  log_info(kTarget, "Checking if Git is installed");
  ProcessSpec spec;
  spec.program = "git";
  spec.args = {"--version"};
  spec.env["PATH"] = env.path_var;
  auto r = run_process(spec);
  if (r && r->success()) {
    log_info(kTarget, "Git is installed: {}", trim_ascii(utf8_lossy(r->stdout_bytes)));
    return true;
  }
  log_info(kTarget, "Git is not installed");
  return false;
}

Result<std::string> install_portable_git() {
  log_info(kTarget, "Installing portable Git");
  return Err(
      "Git is not installed by Lumivane on Linux: install it with your system's package manager "
      "(for example: sudo apt install git)");
}

std::optional<std::string> claude_install_prefix(const SetupEnv& env) {
  // Without a home folder there is neither a user prefix nor ~/.local, so installation refuses to
  // run.
  if (env.home.empty()) return std::nullopt;
  // npm's global prefix counts only when it is the user's own: /usr/local stays the
  // system's even where this user may write it (root, a group-writable prefix).
  if (auto prefix = npm_global_prefix(env); prefix && inside_folder(*prefix, env.home) && writable_prefix(*prefix)) {
    return prefix;
  }
  // Taken whenever npm's prefix is missing, outside the home folder or not writable; e.g. home
  // /home/u gives "/home/u/.local".
  return (env.home / ".local").string();
}

Result<std::string> install_claude_code(const std::optional<std::string>& git_bash_path, const SetupEnv& env) {
  log_info(kTarget, "Installing Claude Code");
  ProcessSpec spec;
  spec.program = "npm";
  spec.env["PATH"] = env.path_var;
  if (!env.home.empty()) spec.env["HOME"] = env.home.string();
  if (git_bash_path) {
    log_info(kTarget, "Setting CLAUDE_CODE_GIT_BASH_PATH to: {}", *git_bash_path);
    spec.env["CLAUDE_CODE_GIT_BASH_PATH"] = *git_bash_path;
  }
  auto prefix = claude_install_prefix(env);
  if (!prefix) {
    auto e = std::string("Failed to run installation command: no writable npm prefix and no home folder");
    log_error(kTarget, "{}", e);
    return Err(e);
  }
  // An explicit --prefix overrides npm's own configured prefix, so the package goes where
  // claude_install_prefix chose even when npm is set up for a system folder.
  spec.args = {"install", "-g", "--prefix", *prefix, kClaudeCodePackage};
  std::string line = spec.program;
  for (const auto& a : spec.args) line += " " + a;
  log_info(kTarget, "Running installation command: {}", line);

  auto ran = run_process(spec);
  if (!ran) log_error(kTarget, "Failed to run installation command: {}", ran.error());
  // The launch error is logged before LV_TRY moves it into the returned error.
  auto r = LV_TRY(std::move(ran), "Failed to run installation command: ");
  auto out = utf8_lossy(r.stdout_bytes);
  auto err = utf8_lossy(r.stderr_bytes);
  log_info(kTarget, "Installation stdout: {}", out);
  if (!err.empty()) log_warn(kTarget, "Installation stderr: {}", err);
  // A non-zero exit or a signal fails, and the message puts stderr before stdout.
  if (!r.success()) {
    log_error(kTarget, "Claude Code installation failed with status: {}", exit_status_text(r));
    return Err("Installation failed: " + err + "\n" + out);
  }
  log_info(kTarget, "Claude Code installation completed successfully");
  return "Installation completed successfully.\n" + out;
}

}  // namespace lumivane

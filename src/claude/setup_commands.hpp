#pragma once
// Getting git and Claude Code onto the machine.
#include <optional>
#include <string>

#include "claude/claude_binary.hpp"
#include "core/process.hpp"
#include "core/result.hpp"

namespace lumivane {

// True when "git --version", found through the application's PATH, exits with 0.
bool check_git_installed(const SetupEnv& env);

// Git comes from the system's package manager on Linux; this answers how to get it.
Result<std::string> install_portable_git();

inline constexpr const char* kClaudeCodePackage = "@anthropic-ai/claude-code";

// The npm prefix Claude Code is installed into: the user's npm global prefix when it lies in
// the home folder and the user can write it, else ~/.local (whose bin folder discovery
// searches); never a prefix of the whole system.
std::optional<std::string> claude_install_prefix(const SetupEnv& env);

// "npm install -g --prefix <prefix> @anthropic-ai/claude-code" as an argument vector. Answers
// "Installation completed successfully.\n" + npm's output, or "Installation failed: " +
// stderr + "\n" + stdout. Finding the installed program is left to discovery.
Result<std::string> install_claude_code(const std::optional<std::string>& git_bash_path, const SetupEnv& env);

// "exit status: N" or "signal: N".
std::string exit_status_text(const ProcessOutput& out);

}  // namespace lumivane

#pragma once
// Finding, choosing and verifying the Claude Code program, and building its command line.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_handle.hpp"
#include "process.hpp"
#include "result.hpp"

namespace lumivane {

// The path of the Claude Code executable: the saved one while it verifies, else the legacy
// file's, else a fresh discovery (whose choice is saved), else the not-found text.
Result<std::string> find_claude_binary(AppHandle& app);

// The prepared (not started) child of one run: program (Claude Code, or "node" with the
// script first), arguments, working folder and the environment of the access mode.
ProcessSpec create_claude_command(const std::string& claude_path, std::vector<std::string> args,
                                  const std::filesystem::path& working_dir, AppHandle& app,
                                  std::optional<std::string> bedrock_token);

}  // namespace lumivane

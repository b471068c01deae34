#pragma once
// The command line of one Claude Code run: the program (or "node" with the script), its
// arguments, the folders it finds programs in and the environment of the access mode.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "claude/claude_binary.hpp"
#include "core/process.hpp"
#include "runtime/app_handle.hpp"

namespace lumivane {

// The prepared (not started) child of one run: program (Claude Code, or "node" with the
// script first), arguments, working folder and the environment of the access mode.
ProcessSpec create_claude_command(const std::string& claude_path, std::vector<std::string> args,
                                  const std::filesystem::path& working_dir, AppHandle& app,
                                  std::optional<std::string> bedrock_token);
ProcessSpec create_claude_command(const std::string& claude_path, std::vector<std::string> args,
                                  const std::filesystem::path& working_dir, AppHandle& app,
                                  std::optional<std::string> bedrock_token, const SetupEnv& env);

// Whether the executable is a Node.js script (started through "node"): a .js/.mjs/.cjs file,
// or a file without extension whose first line is a "#!" line naming node.
bool is_node_script(const std::filesystem::path& path);

}  // namespace lumivane

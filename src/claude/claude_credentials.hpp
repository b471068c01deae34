#pragma once
// Whether Claude Code is installed and shows a sign of the user's own credentials (byok).
// A heuristic on the local machine: it never reads the files, runs Claude Code to sign in,
// or contacts a service.
#include <filesystem>
#include <vector>

#include "claude/claude_binary.hpp"
#include "runtime/app_handle.hpp"

namespace lumivane {

// The files whose presence counts as credentials, in the order they are looked at.
std::vector<std::filesystem::path> claude_credential_candidates(const SetupEnv& env);

// True when Claude Code is found and either ANTHROPIC_API_KEY holds a non-blank value or
// one of the candidate files exists. Never fails.
bool check_claude_authenticated(AppHandle& app, const SetupEnv& env);

}  // namespace lumivane

#pragma once
// Scripted stand-ins for the Claude Code program and for npm (tests/fixtures/fake_claude,
// tests/fixtures/fake_npm): real child processes whose answers each test chooses.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::testing {

struct FakeClaude {
  std::optional<std::string> version_output = "1.0.0 (Claude Code)";  // nullopt: prints nothing
  int version_exit = 0;
  std::string hang;                  // "", "version" or "run"
  std::filesystem::path record_dir;  // where runs record args/env/cwd (empty: no record)
  std::string run_stdout, run_stderr;
  int run_exit = 0;
};

// Copies the fake to `path` (parents created), executable, with its behaviour beside it.
void install_fake_claude(const std::filesystem::path& path, const FakeClaude& behaviour = {});

struct FakeNpm {
  std::string prefix{};  // printed by "config get prefix" (empty: prints nothing)
  int prefix_exit = 0;
  std::string install_stdout{}, install_stderr{};
  int install_exit = 0;
};

// Installs the fake as `dir`/npm.
void install_fake_npm(const std::filesystem::path& dir, const FakeNpm& behaviour = {});
// The argument vectors of every call the fake npm in `dir` received.
std::vector<std::vector<std::string>> fake_npm_calls(const std::filesystem::path& dir);

// A single-quoted shell word.
std::string shell_quote(std::string_view text);
// Writes an executable file.
void write_executable(const std::filesystem::path& path, const std::string& content);
std::string read_text(const std::filesystem::path& path);
// The value of one variable in an "export -p" dump, if exported.
std::optional<std::string> exported_value(const std::string& export_dump, const std::string& name);

}  // namespace lumivane::testing

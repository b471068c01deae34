#pragma once
// Git as a child process for a tool's version history. Every child gets the application's
// environment without the GIT_* variables (an inherited GIT_DIR or GIT_WORK_TREE would
// steer it at another repository), GIT_CEILING_DIRECTORIES at the tool folder's parent (a
// folder without ".git" never reports an enclosing repository), no terminal prompt, and
// stdin from /dev/null.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "core/process.hpp"

namespace lumivane {

class AppHandle;

// The committer e-mail every repository gets.
inline constexpr const char* kGitUserEmail = "tools@lumivane.invalid";

// "settings" member "gitBashPath" with every "bash.exe" replaced by "git.exe" when it is a
// string, else "git". The store is consulted anew on every call.
std::string git_program(AppHandle& app);
std::string git_program_from_settings(const std::optional<json>& settings);

// The program and environment of a git child; no arguments, no working folder.
ProcessSpec git_command(AppHandle& app);

struct GitOutcome {
  enum class Kind { NotStarted, Failed, Succeeded };
  Kind kind = Kind::NotStarted;
  std::string start_error;  // NotStarted: the OS reason
  std::string out;          // decoded, invalid UTF-8 replaced
  std::string err;          // Failed: stderr, else stdout, else what ended git; never empty
  bool succeeded() const { return kind == Kind::Succeeded; }
};

// Runs git with `args` in `folder` (none: the application's own working folder) and waits.
GitOutcome run_git(AppHandle& app, const std::optional<std::filesystem::path>& folder,
                   const std::vector<std::string>& args);

// Commits reachable from HEAD in `folder`; none when git cannot tell. Read in this process
// where that is sure to give git's answer (tools/commit_count.hpp), else asked of git.
std::optional<std::uint64_t> count_commits(AppHandle& app, const std::filesystem::path& folder);
// The same, always from a git child ("rev-list --count HEAD").
std::optional<std::uint64_t> count_commits_with_git(AppHandle& app, const std::filesystem::path& folder);
// True when the git children would run the system's own git: only then can an in-process
// count stand in for theirs (a configured program, or none on PATH, answers for itself).
bool git_is_system_git(AppHandle& app);
// "+"? digits, within 64 bits, after trimming Unicode White_Space.
std::optional<std::uint64_t> parse_commit_count(std::string_view text);

struct ToolVersion {
  std::string commit_hash;
  std::string message;
  std::int64_t timestamp = 0;
  std::uint32_t version_number = 0;
  ojson to_json() const;  // commitHash, message, timestamp, versionNumber
};

// One line of `git log --pretty=format:%H|%s|%ct`; `index` counts from 0.
std::optional<ToolVersion> parse_version_line(std::size_t index, std::string_view line);

// A hash that can only be read as a revision: 4 to 64 hexadecimal characters.
bool is_commit_hash(std::string_view text);

}  // namespace lumivane

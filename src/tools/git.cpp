/*
 * Runs git as a child process for tool folders and reads its answers. run_git builds the command
 * from the program named in the stored settings and always returns a GitOutcome whose failure text
 * is not blank. Commit counts come from the in-process CommitCounter when plain git from PATH is
 * configured and the counter is sure. Otherwise they come from git rev-list --count;
 * parse_version_line turns each hash|message|timestamp line into a numbered ToolVersion.
 */
#include "tools/git.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/store.hpp"
#include "tools/commit_count.hpp"

namespace lumivane {

namespace fs = std::filesystem;

// Replaces each case-sensitive bash.exe in gitBashPath with git.exe, so C:\Git\bin\bash.exe gives
// C:\Git\bin\git.exe. Missing or non-object settings, or a non-string value, give plain git.
std::string git_program_from_settings(const std::optional<json>& settings) {
  if (!settings || !settings->is_object()) return "git";
  auto it = settings->find("gitBashPath");
  if (it == settings->end() || !it->is_string()) return "git";
  const std::string& bash = it->get_ref<const std::string&>();
  static constexpr std::string_view kFrom = "bash.exe";
  static constexpr std::string_view kTo = "git.exe";
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = bash.find(kFrom, pos);
    if (hit == std::string::npos) break;
    out.append(bash, pos, hit - pos);
    out.append(kTo);
    pos = hit + kFrom.size();
  }
  out.append(bash, pos, std::string::npos);
  return out;
}

std::string git_program(AppHandle& app) {
  auto store = app.store(kStoreFileName);
  if (!store) return "git";
  return git_program_from_settings((*store)->get("settings"));
}

ProcessSpec git_command(AppHandle& app) {
  ProcessSpec spec;
  spec.program = git_program(app);
  spec.env_remove_prefixes = {"GIT_"};
  // Makes git fail instead of waiting at a terminal for credentials.
  spec.env["GIT_TERMINAL_PROMPT"] = "0";
  return spec;
}

GitOutcome run_git(AppHandle& app, const std::optional<fs::path>& folder, const std::vector<std::string>& args) {
  ProcessSpec spec = git_command(app);
  spec.args = args;
  if (folder) {
    std::error_code ec;
    fs::path abs = fs::absolute(*folder, ec);
    if (ec) abs = *folder;
    spec.cwd = abs;
    // A ceiling at the folder's parent stops git's repository search from climbing above the
    // folder, so a tool folder without its own .git is not read as part of an enclosing
    // repository.
    spec.env["GIT_CEILING_DIRECTORIES"] = abs.parent_path().string();
  }
  GitOutcome o;
  auto r = run_process(spec);
  if (!r) {
    o.kind = GitOutcome::Kind::NotStarted;
    o.start_error = r.error();
    return o;
  }
  o.kind = r->success() ? GitOutcome::Kind::Succeeded : GitOutcome::Kind::Failed;
  o.out = utf8_lossy(r->stdout_bytes);
  o.err = utf8_lossy(r->stderr_bytes);
  // Callers report a failure by its stderr; git gives some reasons on stdout only ("nothing
  // to commit"), and a failure must never read as an empty text.
  if (o.kind == GitOutcome::Kind::Failed && trim_unicode(o.err).empty()) {
    if (!trim_unicode(o.out).empty()) {
      o.err = o.out;
    } else {
      // The last resort names the first argument: a rev-list call ending with status 128 reads
      // "git rev-list failed with exit status: 128".
      const std::string step = args.empty() ? "" : " " + args.front();
      o.err = r->signal != 0 ? "git" + step + " was ended by signal " + std::to_string(r->signal)
                             : "git" + step + " failed with exit status: " + std::to_string(r->exit_code);
    }
  }
  return o;
}

// Accepts trimmed decimal digits with at most one leading plus sign: " 42\n" gives 42, while -1,
// "4 2" or a value past UINT64_MAX give none.
std::optional<std::uint64_t> parse_commit_count(std::string_view raw) {
  std::string text = trim_unicode(raw);
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> count_commits_with_git(AppHandle& app, const fs::path& folder) {
  auto o = run_git(app, folder, {"rev-list", "--count", "HEAD"});
  if (!o.succeeded()) return std::nullopt;
  return parse_commit_count(o.out);
}

// True only when the configured program is bare git and find_in_path finds it, an unset PATH being
// searched as empty.
bool git_is_system_git(AppHandle& app) {
  if (git_program(app) != "git") return false;
  const char* path = std::getenv("PATH");
  return find_in_path("git", path ? path : "").has_value();
}

std::optional<std::uint64_t> count_commits(AppHandle& app, const fs::path& folder) {
  if (git_is_system_git(app)) {
    // Only system git is checked in-process, so a user-chosen git program always answers for
    // itself. Each call's fresh counter runs the library's init and shutdown around this one
    // count.
    if (auto n = CommitCounter().count(folder)) return n;
  }
  return count_commits_with_git(app, folder);
}

ojson ToolVersion::to_json() const {
  ojson o = ojson::object();
  o["commitHash"] = commit_hash;
  o["message"] = message;
  o["timestamp"] = timestamp;
  o["versionNumber"] = version_number;
  return o;
}

namespace {
// Any non-numeric or out-of-range text reads as 0 instead of failing the line.
std::int64_t parse_timestamp(std::string_view t) {
  std::string_view digits = t;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  // Parse with the sign attached so INT64_MIN is in range.
  std::string signed_text = (negative ? "-" : "") + std::string(digits);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
  if (ec != std::errc() || p != signed_text.data() + signed_text.size()) return 0;
  return v;
}
}  // namespace

// Splits at the first and last |, so the message may contain | itself: abc1|fix a|b|123 at index 0
// gives hash abc1, message "fix a|b", timestamp 123 and version number 1. Fewer than two | give
// none.
std::optional<ToolVersion> parse_version_line(std::size_t index, std::string_view line) {
  std::size_t first = line.find('|');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t last = line.rfind('|');
  if (last == first) return std::nullopt;
  ToolVersion v;
  v.commit_hash = std::string(line.substr(0, first));
  v.message = std::string(line.substr(first + 1, last - first - 1));
  v.timestamp = parse_timestamp(line.substr(last + 1));
  v.version_number = static_cast<std::uint32_t>(index + 1);
  return v;
}

// Needs 4 to 64 hex digits in either case: abc is too short, while a1B2 passes.
bool is_commit_hash(std::string_view text) {
  if (text.size() < 4 || text.size() > 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace lumivane

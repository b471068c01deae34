#include "tools/workspace.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "core/text.hpp"
#include "runtime/app_handle.hpp"
#include "tools/git.hpp"
#include "tools/storage.hpp"
#include "tools/tool_locks.hpp"

namespace lumivane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotInitialized =
    "Git is not initialized for this tool. Please initialize version control first.";

// The folder of a tool known by id alone: the software text its record names, the id as given.
Result<fs::path> find_tool_folder(AppHandle& app, const std::string& tool_id) {
  auto storage = LV_TRY(open_tool_storage(app), "Failed to initialize storage: ");
  auto m = LV_TRY(find_tool_software(storage, tool_id), "Failed to load tool metadata: ");
  return LV_TRY(tool_folder_path(storage, m.software_type, tool_id), "Failed to load tool metadata: ");
}

bool has_git(const fs::path& folder) { return exists_no_follow(folder / ".git"); }

// Not started: "{prefix}{e}"; failed: git's stderr alone.
Result<GitOutcome> git_step(AppHandle& app, const fs::path& folder, const std::vector<std::string>& args,
                            const char* not_started_prefix) {
  GitOutcome o = run_git(app, folder, args);
  if (o.kind == GitOutcome::Kind::NotStarted) return Err(not_started_prefix + o.start_error);
  if (o.kind == GitOutcome::Kind::Failed) return Err(o.err);
  return o;
}

}  // namespace

namespace {
// Bytes of the UTF-8 sequence that starts with `lead` (the texts here are valid UTF-8).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::string_view first_code_point(std::string_view s) {
  if (s.empty()) return s;
  return s.substr(0, std::min(s.size(), sequence_length(static_cast<unsigned char>(s.front()))));
}
}  // namespace

std::string new_tool_name(const std::string& software_type) {
  // The full upper-case mapping of the first code point, but only its first code point:
  // "ß..." becomes "S...", not "SS...".
  std::string_view first = first_code_point(software_type);
  std::string upper = to_upper_unicode(first);
  return "New " + std::string(first_code_point(upper)) + software_type.substr(first.size()) + " Tool";
}

Result<ojson> create_tool_workspace(AppHandle& app, const std::string& software_type) {
  auto storage = LV_TRY(open_tool_storage(app), "Failed to initialize storage: ");
  auto m = LV_TRY(create_tool_folder(storage, new_tool_name(software_type), software_type, std::nullopt),
                  "Failed to create tool workspace: ");
  ojson o = ojson::object();
  o["id"] = m.id;
  o["name"] = m.name;
  o["software_type"] = software_type;
  o["version"] = 0;
  o["description"] = nullptr;
  o["is_enabled"] = true;
  o["created_at"] = m.created_at;
  o["updated_at"] = m.updated_at;
  return o;
}

Result<std::string> get_workspace_path(AppHandle& app, const std::string& workspace_id) {
  auto folder = LV_TRY(find_tool_folder(app, workspace_id));
  return path_text(folder);
}

Result<void> open_folder_native(AppHandle& app, const std::string& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return Err("Failed to open folder: " + os_error_text(ENOENT));
  if (!fs::is_directory(st)) return Err("Failed to open folder: " + os_error_text(ENOTDIR));
  LV_TRY_VOID(app.open_folder(path), "Failed to open folder: ");
  return {};
}

// ---- version history ----

Result<void> init_git_repository(AppHandle& app, const std::string& tool_id) {
  auto folder = LV_TRY(find_tool_folder(app, tool_id));
  if (run_git(app, std::nullopt, {"--version"}).kind == GitOutcome::Kind::NotStarted) {
    return Err("Git is not available on this system");
  }
  // A backup holds the folder as one of its writers left it, never a record that a failing save
  // is about to put back.
  auto held = hold_tool(app, folder);
  GitOutcome o = run_git(app, folder, {"init"});
  if (o.kind == GitOutcome::Kind::NotStarted) return Err("Failed to initialize git: " + o.start_error);
  if (o.kind == GitOutcome::Kind::Failed) return Err("Git init failed: " + o.err);
  // Best effort: a commit without an identity fails below with git's own reason.
  (void)run_git(app, folder, {"config", "user.email", kGitUserEmail});
  (void)run_git(app, folder, {"config", "user.name", "Lumivane"});
  o = run_git(app, folder, {"add", "."});
  if (o.kind == GitOutcome::Kind::NotStarted) return Err("Failed to add files: " + o.start_error);
  if (o.kind == GitOutcome::Kind::Failed) return Err("Git add failed: " + o.err);
  o = run_git(app, folder, {"commit", "-m", "Tool created"});
  if (o.kind == GitOutcome::Kind::NotStarted) return Err("Failed to create initial commit: " + o.start_error);
  if (o.kind == GitOutcome::Kind::Failed) return Err("Git commit failed: " + o.err);
  return {};
}

Result<bool> check_git_initialized(AppHandle& app, const std::string& tool_id) {
  auto folder = LV_TRY(find_tool_folder(app, tool_id));
  return has_git(folder);
}

Result<std::string> save_tool_version(AppHandle& app, const std::string& tool_id, const std::string& message) {
  auto folder = LV_TRY(find_tool_folder(app, tool_id));
  if (!has_git(folder)) return Err(kNotInitialized);
  auto held = hold_tool(app, folder);  // as init_git_repository's
  LV_TRY_VOID(git_step(app, folder, {"add", "."}, "Failed to stage changes: "));
  LV_TRY_VOID(git_step(app, folder, {"commit", "-m", message}, "Failed to commit: "));
  auto head = LV_TRY(git_step(app, folder, {"rev-parse", "HEAD"}, "Failed to get commit hash: "));
  return trim_unicode(head.out);
}

Result<ojson> get_tool_versions(AppHandle& app, const std::string& tool_id) {
  auto folder = LV_TRY(find_tool_folder(app, tool_id));
  ojson out = ojson::array();
  if (!has_git(folder)) return out;
  auto log = LV_TRY(
      git_step(app, folder, {"log", "--pretty=format:%H|%s|%ct", "--max-count=50"}, "Failed to get git history: "));
  auto lines = split_lines(log.out);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (auto v = parse_version_line(i, lines[i])) out.push_back(v->to_json());
  }
  return out;
}

Result<bool> has_unsaved_changes(AppHandle& app, const std::string& workspace_id) {
  auto folder = LV_TRY(find_tool_folder(app, workspace_id));
  auto status = LV_TRY(git_step(app, folder, {"status", "--porcelain"}, "Failed to check git status: "));
  return !status.out.empty();
}

Result<void> rollback_to_version(AppHandle& app, const std::string& workspace_id, const std::string& commit_hash) {
  auto folder = LV_TRY(find_tool_folder(app, workspace_id));
  if (!has_git(folder)) return Err(kNotInitialized);
  // "reset" takes an argument like "-q" as an option and refuses --end-of-options.
  if (!is_commit_hash(commit_hash)) return Err("Failed to rollback: Invalid commit hash");
  // git rewrites the folder's files in place: no other writer of the tool may read or put back
  // one of them meanwhile.
  auto held = hold_tool(app, folder);
  LV_TRY_VOID(git_step(app, folder, {"reset", "--hard", commit_hash}, "Failed to rollback: "));
  return {};
}

}  // namespace lumivane

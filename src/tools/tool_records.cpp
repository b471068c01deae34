#include "tools/tool_records.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "core/logger.hpp"
#include "core/text.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/store.hpp"
#include "tools/commit_count.hpp"
#include "tools/git.hpp"
#include "tools/storage.hpp"
#include "tools/tool_locks.hpp"

namespace lumivane {

namespace fs = std::filesystem;

namespace {
constexpr const char* kLogTarget = "lumivane_lib::commands";
constexpr std::array<SoftwareType, 4> kListingOrder = {SoftwareType::SketchUp, SoftwareType::Revit,
                                                       SoftwareType::Blender, SoftwareType::Rhino};

Result<ToolStorage> storage_for(AppHandle& app) {
  return LV_TRY(open_tool_storage(app), "Failed to initialize storage: ");
}

Result<std::shared_ptr<Store>> store_for(AppHandle& app) {
  return LV_TRY(app.store(kStoreFileName), "Failed to get store: ");
}

json tool_states_of(Store& store) {
  auto v = store.get("toolStates");
  if (v && v->is_object()) return std::move(*v);
  return json::object();
}

// A change whose save fails is taken back (Store::change_and_save); here that is only logged.
void change_tool_states(Store& store, const std::function<void(json&)>& change) {
  auto r = update_object_member(store, "toolStates", change);
  if (!r) log_warn(kLogTarget, "Failed to save store: {}", r.error());
}

// True when the tool folder has a version history whose last backup holds the folder exactly as
// it is now. Without one, or when git cannot tell, false.
bool backed_up_as_it_is(AppHandle& app, const fs::path& folder) {
  if (!exists_no_follow(folder / ".git")) return false;
  GitOutcome status = run_git(app, folder, {"status", "--porcelain"});
  return status.succeeded() && status.out.empty();
}

// The folders of a missing tool that making it makes, the tool's own first: it and those of
// the folders above it, up to the storage root, that do not exist yet.
std::vector<fs::path> missing_folders(const ToolStorage& storage, const fs::path& tool_folder) {
  std::vector<fs::path> out;
  for (fs::path p = tool_folder; !p.empty() && !exists_no_follow(p); p = p.parent_path()) {
    out.push_back(p);
    if (p == storage.root() || p == p.parent_path()) break;
  }
  return out;
}

// Takes back the making of a missing tool: its folder with the record `written` there (and
// nothing else: what another writer put there keeps it, remove_made_tool_folder), then each
// folder above it that was made for it, while nothing else has been put there.
Result<void> remove_made_folders(const std::vector<fs::path>& made, std::string_view written) {
  if (made.empty()) return {};
  LV_TRY_VOID(remove_made_tool_folder(made.front(), written));
  for (std::size_t i = 1; i < made.size(); ++i) {
    std::error_code ec;
    fs::remove(made[i], ec);
    if (ec == std::errc::directory_not_empty) return {};
    if (ec) return Err(path_text(made[i]) + ": " + os_error_text(ec));
  }
  return {};
}

GeneratedTool tool_from_metadata(const ToolMetadata& m, SoftwareType software, std::uint32_t version, bool enabled) {
  GeneratedTool t;
  t.id = m.id;
  t.name = m.name;
  t.software_type = software;
  t.code = "";
  t.created_at = created_at_millis(m.created_at);
  t.version = version;
  t.enabled = enabled;
  t.description = m.description;
  return t;
}
}  // namespace

// ---- records ----

Result<GeneratedTool> GeneratedTool::from_json(const json& v) {
  RecordReader r(v, "struct GeneratedTool", 8);
  GeneratedTool t;
  t.id = LV_TRY(r.req<std::string>("id"));
  t.name = LV_TRY(r.req<std::string>("name"));
  t.software_type = LV_TRY(r.req<SoftwareType>("softwareType"));
  t.code = LV_TRY(r.req<std::string>("code"));
  t.created_at = LV_TRY(r.req<std::uint64_t>("createdAt"));
  t.version = LV_TRY(r.req<std::uint32_t>("version"));
  t.enabled = LV_TRY(r.opt<bool>("enabled"));
  t.description = LV_TRY(r.opt<std::string>("description"));
  LV_TRY_VOID(r.finish());
  return t;
}

ojson GeneratedTool::to_json() const {
  ojson o = ojson::object();
  o["id"] = id;
  o["name"] = name;
  o["softwareType"] = software_type_name(software_type);
  o["code"] = code;
  o["createdAt"] = created_at;
  o["version"] = version;
  o["enabled"] = enabled ? ojson(*enabled) : ojson(nullptr);
  o["description"] = description ? ojson(*description) : ojson(nullptr);
  return o;
}

ojson WorkspaceToolFile::to_json() const {
  ojson o = ojson::object();
  o["code"] = code;
  o["name"] = name;
  o["description"] = description;
  o["filename"] = filename;
  return o;
}

std::uint64_t created_at_millis(std::string_view text) {
  auto t = parse_rfc3339(text);
  if (!t) return 0;
  std::int64_t ms = unix_millis(*t);
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool tool_enabled(const json& tool_states, std::string_view tool_id) {
  if (!tool_states.is_object()) return true;
  auto it = tool_states.find(std::string(tool_id));
  if (it == tool_states.end() || !it->is_object()) return true;
  auto flag = it->find("isEnabled");
  if (flag == it->end() || !flag->is_boolean()) return true;
  return flag->get<bool>();
}

// ---- save, list, delete ----

Result<std::string> save_tool(AppHandle& app, const std::string& workspace_id, const GeneratedTool& tool) {
  log_info(kLogTarget, "Saving tool: {} for {} in workspace {}", tool.name, software_display_name(tool.software_type),
           workspace_id);
  auto storage = LV_TRY(storage_for(app));
  const char* software = software_type_name(tool.software_type);
  auto folder = LV_TRY(tool_folder_path(storage, software, workspace_id), "Failed to update tool metadata: ");
  // Reading, rewriting, the store's save and any putting back are one step for the tool's other
  // writers: what a failure puts back is what this call found, and no other command's work falls
  // between its write and its put-back to be undone.
  auto held = hold_tool(app, folder);

  // An answer that is an error leaves the tool as it was: whatever can be refused (the record,
  // the store's size limit) is refused before anything is written, and what was written is put
  // back when the flag's save fails after all (a full disk, a store file that cannot be replaced).
  std::optional<std::string> stored_text;  // the record's file as it was, when it is rewritten
  std::optional<ToolMetadata> rewritten;
  const bool exists = exists_following_links(folder);
  if (exists) {
    // The record is rewritten with a fresh updated_at, which follows a run that changed only
    // the code. Only when neither name nor description changes and the backups show nothing
    // changed since the last one (the save right after a restore) is it left as it is: a new
    // updated_at alone would then report unsaved changes where there are none.
    auto text = LV_TRY(read_tool_metadata_text(storage, software, workspace_id), "Failed to update tool metadata: ");
    auto stored = LV_TRY(parse_metadata_text(text), "Failed to update tool metadata: ");
    const bool unchanged = stored.name == tool.name && (!tool.description || stored.description == tool.description);
    if (!unchanged || !backed_up_as_it_is(app, folder)) {
      rewritten = rewritten_tool_metadata(std::move(stored), tool.name, tool.description);
      LV_TRY_VOID(check_metadata_size(*rewritten), "Failed to update tool metadata: ");
      stored_text = std::move(text);
    }
  }

  auto store = LV_TRY(store_for(app));
  const auto set_flag = [&](json& states) {
    // A code run sends no flag: the user's switch stays as it is.
    bool enabled = tool.enabled ? *tool.enabled : tool_enabled(states, workspace_id);
    states[workspace_id] = json{{"isEnabled", enabled}};
  };
  // A flag the store could not write (a file past the size the next start reads) must not be
  // answered as saved, nor leave the tool changed.
  LV_TRY_VOID(check_object_member_change(*store, "toolStates", set_flag), "Failed to save store: ");

  std::vector<fs::path> made;  // folders made for a missing tool, the tool's own first
  std::string written;         // the record as this call wrote it
  // Puts back what was written before `failure`, where it is still what this call wrote: another
  // program (a Claude Code run, the user) may have written the folder since, and its work stays.
  // The error then says what stays written and why.
  const auto failed = [&](const std::string& failure) -> Error {
    auto put_back =
        stored_text ? restore_tool_metadata_text(folder, written, *stored_text) : remove_made_folders(made, written);
    if (put_back) return Err(failure);
    log_warn(kLogTarget, "Failed to put tool {} back as it was: {}", workspace_id, put_back.error());
    const char* what = stored_text ? "its record was rewritten" : "its folder was made";
    return Err(failure + "; " + what + " and could not be put back: " + put_back.error());
  };
  if (rewritten) {
    // Written whole or not at all: a failure leaves the record as it was.
    LV_TRY_VOID(write_tool_metadata(folder, *rewritten), "Failed to update tool metadata: ");
    written = metadata_file_text(*rewritten);
  } else if (!exists) {
    // The pages know the tool by this id already (its folder was removed, or the record
    // names another software): make it again under the same id so the answer is real.
    made = missing_folders(storage, folder);
    auto created = create_tool_folder_with_id(storage, workspace_id, tool.name, software, tool.description);
    if (!created) return failed("Failed to create tool workspace: " + created.error());
    written = metadata_file_text(*created);
  }

  // A failed save is taken back in the store too (Store::change_and_save).
  auto saved = update_object_member(*store, "toolStates", set_flag);
  if (!saved) return failed("Failed to save store: " + saved.error());
  return path_text(folder / software_tool_file(tool.software_type));
}

Result<std::vector<GeneratedTool>> load_tools(AppHandle& app, const std::string& workspace_id, SoftwareType software) {
  log_info(kLogTarget, "Loading tools for {} in workspace {}", software_display_name(software), workspace_id);
  auto storage = LV_TRY(storage_for(app));
  auto store = LV_TRY(store_for(app));
  LV_TRY_VOID(check_tool_id(workspace_id), "Failed to load tool metadata: ");
  json states = tool_states_of(*store);
  std::vector<GeneratedTool> out;
  auto m = read_tool_metadata(storage, software_type_name(software), workspace_id);
  if (!m) return out;
  out.push_back(tool_from_metadata(*m, software, 0, tool_enabled(states, workspace_id)));
  return out;
}

namespace {
// Runs work(i) for every i below n on a few threads at once. Each i is taken exactly once.
template <class Work>
void for_each_index_in_parallel(std::size_t n, Work&& work) {
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < n; i = next++) work(i);
  };
  const std::size_t workers = std::min<std::size_t>(n, std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
  std::vector<std::jthread> threads;
  for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(worker);
  worker();
}

struct ListedTool {
  SoftwareType software = SoftwareType::Blender;
  std::size_t resolver = 0;              // of its software folder
  fs::path folder;                       // as listed; the metadata may name another id
  std::optional<ToolMetadata> metadata;  // none: left out of the list
  std::optional<std::uint64_t> commits;  // none: no history, or none that can be counted
};
}  // namespace

// Every tool costs a few file reads and, with backups, a walk of its history: those run side
// by side, while the answer keeps the order of the listing. Most histories are read in this
// process; one that reader cannot be sure of gets a git child.
Result<std::vector<std::pair<std::string, GeneratedTool>>> load_all_tools(AppHandle& app) {
  log_info(kLogTarget, "Loading all tools from all workspaces");
  auto storage = LV_TRY(storage_for(app));
  auto store = LV_TRY(store_for(app));
  json states = tool_states_of(*store);

  std::vector<ListedTool> listed;
  std::vector<ToolFolderResolver> resolvers;
  for (SoftwareType software : kListingOrder) {
    resolvers.emplace_back(storage, software_type_name(software));
    auto folders = list_software_tool_folders(storage, software_type_name(software));
    if (!folders) continue;
    for (fs::path& folder : *folders) {
      listed.push_back(ListedTool{software, resolvers.size() - 1, std::move(folder), {}, {}});
    }
  }

  // Made by the first tool with a history: starting the reader costs more than listing a
  // hundred tools without one.
  std::once_flag counter_made;
  std::optional<CommitCounter> counter;
  for_each_index_in_parallel(listed.size(), [&](std::size_t i) {
    ListedTool& t = listed[i];
    const char* folder_name = software_type_name(t.software);
    t.metadata = read_listed_tool_metadata(t.folder);
    if (!t.metadata || t.metadata->software_type != folder_name) {
      t.metadata.reset();
      return;
    }
    // The id comes from a file: one that cannot be a folder name has no history to count.
    auto folder = resolvers[t.resolver].path(t.metadata->id);
    if (!folder || !exists_no_follow(*folder / ".git")) return;
    std::call_once(counter_made, [&] {
      if (git_is_system_git(app)) counter.emplace();
    });
    if (counter) t.commits = counter->count(*folder);
    if (!t.commits) t.commits = count_commits_with_git(app, *folder);
  });

  std::vector<std::pair<std::string, GeneratedTool>> out;
  out.reserve(listed.size());
  for (const ListedTool& t : listed) {
    if (!t.metadata) continue;
    const auto version = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(t.commits.value_or(0), std::numeric_limits<std::uint32_t>::max()));
    out.emplace_back(t.metadata->id,
                     tool_from_metadata(*t.metadata, t.software, version, tool_enabled(states, t.metadata->id)));
  }
  return out;
}

Result<void> delete_tool(AppHandle& app, const std::string& workspace_id, const std::string& tool_id,
                         SoftwareType software) {
  log_info(kLogTarget, "Deleting tool: {} and workspace {} for {}", tool_id, workspace_id,
           software_display_name(software));
  auto storage = LV_TRY(storage_for(app));
  // Its folder and its switch go in one step for the tool's other writers: a save never finds
  // the one without the other.
  auto held = hold_tool(app, tool_folder_name(storage, software_type_name(software), tool_id));
  LV_TRY_VOID(remove_tool_folder(storage, software_type_name(software), tool_id), "Failed to delete tool: ");
  auto store = LV_TRY(store_for(app));
  change_tool_states(*store, [&](json& states) { states.erase(tool_id); });
  log_info(kLogTarget, "Successfully deleted tool and workspace");
  return {};
}

// ---- tool file, duplicate, loader path ----

Result<WorkspaceToolFile> read_workspace_tool(AppHandle& app, const std::string& workspace_id, SoftwareType software) {
  const char* wire = software_type_name(software);
  log_info(kLogTarget, "Reading workspace tool for {} in workspace {}", wire, workspace_id);
  auto storage = LV_TRY(storage_for(app));
  auto folder = LV_TRY(tool_folder_path(storage, wire, workspace_id), "Failed to read tool file: ");
  const std::string filename = software_tool_file(software);
  const fs::path file = folder / filename;
  if (!exists_following_links(file)) return Err("Tool file " + filename + " not found in workspace");
  auto code = LV_TRY(read_text_file(file, kMaxToolFileBytes), "Failed to read tool file: ");

  WorkspaceToolFile out;
  out.code = std::move(code);
  out.filename = filename;
  out.name = "Generated Tool";
  out.description = "Tool generated by Lumivane";
  if (auto m = read_tool_metadata(storage, wire, workspace_id)) {
    out.name = m->name;
    if (m->description) out.description = *m->description;
  }
  return out;
}

Result<void> copy_folder_recursive(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return Err(os_error_text(ec));
  fs::directory_iterator it(source, ec);
  if (ec) return Err(os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Err(os_error_text(ec));
    const fs::path target = destination / it->path().filename();
    auto own = it->symlink_status(ec);
    if (ec) return Err(os_error_text(ec));
    if (fs::is_directory(own)) {
      LV_TRY_VOID(copy_folder_recursive(it->path(), target));
      continue;
    }
    fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
    if (ec) return Err(os_error_text(ec));
  }
  if (ec) return Err(os_error_text(ec));
  return {};
}

Result<std::string> duplicate_tool(AppHandle& app, const std::string& source_tool_id) {
  log_info(kLogTarget, "Duplicating tool: {}", source_tool_id);
  auto storage = LV_TRY(storage_for(app));
  LV_TRY_VOID(check_tool_id(source_tool_id), "Failed to duplicate tool: ");
  auto found = find_tool_software(storage, source_tool_id);
  if (!found) return Err("Source tool " + source_tool_id + " not found");

  const std::string new_id = new_uuid_v4();
  const std::string software = found->software_type;
  auto source = LV_TRY(tool_folder_path(storage, software, source_tool_id), "Failed to create destination directory: ");
  auto destination = LV_TRY(tool_folder_path(storage, software, new_id), "Failed to create destination directory: ");
  // The copy is of the tool as its writers leave it, never half-way through another command's
  // write and put-back: its record is read again, and its folder copied, under its lock. The
  // copy's own id is known to nobody else yet.
  auto held = hold_tool(app, source);
  auto source_meta = read_tool_metadata(storage, software, source_tool_id);
  if (!source_meta) return Err("Source tool " + source_tool_id + " not found");

  ToolMetadata copy;
  copy.id = new_id;
  copy.name = source_meta->name + " (Copy)";
  copy.description = source_meta->description;
  copy.software_type = software;
  copy.created_at = rfc3339(now_utc());
  copy.updated_at = rfc3339(now_utc());
  // A name grown past what a record may hold is refused before anything is copied.
  LV_TRY_VOID(check_metadata_size(copy), "Failed to write metadata: ");

  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return Err("Failed to create destination directory: " + os_error_text(ec));

  auto made = [&]() -> Result<void> {
    LV_TRY_VOID(copy_folder_recursive(source, destination), "Failed to copy tool files: ");
    LV_TRY_VOID(write_tool_metadata(destination, copy), "Failed to write metadata: ");
    return {};
  }();
  if (!made) {
    // A half-made copy would list as a second tool under the source's id: take it away.
    std::error_code rm;
    fs::remove_all(destination, rm);
    if (rm) log_warn(kLogTarget, "Failed to remove partial copy {}: {}", path_text(destination), os_error_text(rm));
  }
  LV_TRY_VOID(made);
  log_info(kLogTarget, "Successfully duplicated tool {} as {}", source_tool_id, new_id);
  return new_id;
}

Result<std::string> get_loader_path(AppHandle& app, SoftwareType software) {
  const fs::path& home = app.paths().home;
  if (home.empty()) return Err("Failed to get home directory");
  return path_text(home / "Documents" / "Lumivane" / "tools" / software_type_name(software));
}

}  // namespace lumivane

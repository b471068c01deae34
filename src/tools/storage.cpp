/*
 * Keeps tools on disk as folders under the storage root, each at <software lowercased>/<tool id>
 * and holding a metadata.json record and a tool.<ext> file. Paths built from outside text pass
 * check_software_text and check_tool_id, and tool_folder_path then confirms that the resolved
 * folder lies strictly inside the root. Writes go through write_file_whole, which hands the bytes
 * to atomic_write_file and keeps the mode of an existing regular file. Reads of a single tool, and
 * listing, first clear interrupted replacements. Listing walks the software folders in a fixed
 * order and skips tools whose record is missing, unreadable or unparsable.
 */
#include "tools/storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/logger.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "runtime/app_handle.hpp"
#include "tools/software_type.hpp"

namespace lumivane {

namespace fs = std::filesystem;

namespace {
constexpr const char* kLogTarget = "lumivane_lib::storage";
constexpr const char* kMetadataFile = "metadata.json";
// Both listing and find_tool_software walk the folders in this order. So list_all_tool_metadata
// returns SketchUp tools first, and a tool id present under two softwares is found under the
// earlier one.
constexpr std::array<const char*, 4> kListingOrder = {"sketchup", "revit", "blender", "rhino"};

bool attributes_readable(const fs::path& p) { return exists_following_links(p); }

Result<void> create_dirs(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return Err(os_error_text(ec));
  return {};
}

// Whether a folder holds a tool folder (a folder with "metadata.json") of its own.
bool holds_tool_folders(const fs::path& folder) {
  std::error_code ec;
  // An unreadable folder or an iteration error ends the scan with false instead of failing. An
  // error on one entry only stops that entry from counting.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code dec;
    if (it->is_directory(dec) && attributes_readable(it->path() / kMetadataFile)) return true;
  }
  return false;
}

}  // namespace

// ---- file helpers ----

Result<void> write_file_whole(const fs::path& file, std::string_view bytes) {
  fs::path dir = file.parent_path();
  // A bare file name has an empty parent, which means the current folder.
  if (dir.empty()) dir = ".";
  std::error_code ec;
  auto folder = fs::status(dir, ec);
  // The parent is checked first, so a missing parent reports ENOENT and a non-folder parent
  // reports ENOTDIR before any temporary file is attempted.
  if (ec || !fs::exists(folder)) return Err(os_error_text(ENOENT));
  if (!fs::is_directory(folder)) return Err(os_error_text(ENOTDIR));
  mode_t mode = 0644;
  struct stat st {};
  // lstat does not follow links, so only an existing regular file passes on its permission bits
  // (0755 stays 0755). A link, a missing file or anything else is written with 0644.
  if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  return atomic_write_file(file, bytes, mode);
}

void remove_interrupted_writes(const fs::path& tool_folder) {
  // Names the record and every main file name a tool can have, tool.txt for unknown software
  // included.
  remove_interrupted_replacements(tool_folder, {kMetadataFile, "tool.py", "tool.rb", "tool.txt"});
}

// ---- path components ----

Result<void> check_tool_id(std::string_view id) {
  LV_TRY_VOID(check_path_component(id), "Invalid tool id: ");
  return {};
}

Result<void> check_software_text(std::string_view software) {
  // The lowercased form is checked because that is the folder name actually used.
  LV_TRY_VOID(check_path_component(software_folder_name(software)), "Invalid software type: ");
  return {};
}

// ---- the record ----

Result<ToolMetadata> ToolMetadata::from_json(const json& v) {
  // Six is this record's field count: id, name, description, software_type, created_at,
  // updated_at.
  RecordReader r(v, "struct ToolMetadata", 6);
  ToolMetadata m;
  m.id = LV_TRY(r.req<std::string>("id"));
  m.name = LV_TRY(r.req<std::string>("name"));
  // Only the description may be absent; the other five fields are required.
  m.description = LV_TRY(r.opt<std::string>("description"));
  m.software_type = LV_TRY(r.req<std::string>("software_type"));
  m.created_at = LV_TRY(r.req<std::string>("created_at"));
  m.updated_at = LV_TRY(r.req<std::string>("updated_at"));
  LV_TRY_VOID(r.finish());
  return m;
}

ojson ToolMetadata::to_json() const {
  ojson o = ojson::object();
  o["id"] = id;
  o["name"] = name;
  // A missing description is written as null rather than omitted, so every record written carries
  // all six keys.
  o["description"] = description ? ojson(*description) : ojson(nullptr);
  o["software_type"] = software_type;
  o["created_at"] = created_at;
  o["updated_at"] = updated_at;
  return o;
}

// check_metadata_size and write_tool_metadata both measure this same text, so the size check and
// the write agree.
std::string metadata_file_text(const ToolMetadata& m) { return dump_json(m.to_json(), 2); }

Result<void> check_metadata_size(const ToolMetadata& m) {
  return check_write_size(kMetadataFile, metadata_file_text(m).size(), kMaxMetadataFileBytes);
}

Result<void> write_tool_metadata(const fs::path& tool_folder, const ToolMetadata& m) {
  const std::string text = metadata_file_text(m);
  // The check is repeated here because callers such as rewrite_tool_metadata change fields without
  // calling check_metadata_size.
  LV_TRY_VOID(check_write_size(kMetadataFile, text.size(), kMaxMetadataFileBytes));
  return write_file_whole(tool_folder / kMetadataFile, text);
}

Result<void> write_tool_file(const fs::path& file, std::string_view code) {
  LV_TRY_VOID(check_write_size(file.filename().string(), code.size(), kMaxToolFileBytes));
  return write_file_whole(file, code);
}

Result<ToolMetadata> parse_metadata_text(std::string_view text) {
  auto v = LV_TRY(parse_json_strict(text));
  return ToolMetadata::from_json(v);
}

// ---- the storage ----

Result<ToolStorage> open_tool_storage(const Paths& paths) {
  // Without a data home there is nowhere to place the storage root.
  if (paths.data_home.empty()) return Err("Failed to get app data directory");
  return ToolStorage(paths.workspaces());
}

Result<ToolStorage> open_tool_storage(const AppHandle& app) { return open_tool_storage(app.paths()); }

// Full Unicode lowercasing, so "SketchUp" and "SKETCHUP" share the folder "sketchup".
std::string software_folder_name(std::string_view software) { return to_lower_unicode(software); }

namespace {
// Where `path` lies once links are followed, relative to the storage root as links leave it:
// "." for the root itself, a path starting with ".." for outside, empty when either cannot be
// resolved or they share no base.
fs::path real_path_in_storage(const ToolStorage& s, const fs::path& path) {
  std::error_code ec;
  // weakly_canonical resolves links in the part of a path that exists, so a tool folder not made
  // yet still resolves. Example: with root /d/ws, /d/ws/rhino/abc gives rhino/abc, and a software
  // folder that is a link to /tmp gives ../../tmp/abc.
  const fs::path root = fs::weakly_canonical(s.root(), ec);
  fs::path real;
  if (!ec) real = fs::weakly_canonical(path, ec);
  return ec ? fs::path() : real.lexically_relative(root);
}
}  // namespace

Result<void> check_inside_storage(const ToolStorage& s, const fs::path& path) {
  const fs::path rel = real_path_in_storage(s, path);
  // The root itself (".") is refused too, so a tool folder must lie strictly below it.
  if (rel.empty() || rel == "." || *rel.begin() == "..") {
    return Err("Invalid tool folder: " + path_text(path) + " lies outside the tool storage");
  }
  return {};
}

Result<fs::path> tool_folder_path(const ToolStorage& s, std::string_view software, std::string_view tool_id) {
  LV_TRY_VOID(check_software_text(software));
  LV_TRY_VOID(check_tool_id(tool_id));
  fs::path folder = tool_folder_name(s, software, tool_id);
  LV_TRY_VOID(check_inside_storage(s, folder));
  return folder;
}

fs::path tool_folder_name(const ToolStorage& s, std::string_view software, std::string_view tool_id) {
  return s.root() / software_folder_name(software) / std::string(tool_id);
}

ToolFolderResolver::ToolFolderResolver(const ToolStorage& s, std::string_view software)
    : storage_(&s), software_(software) {
  // A bad software text leaves parent_inside_ false, so every path() call falls back to
  // tool_folder_path, which reports the error.
  if (!check_software_text(software)) return;
  parent_ = s.root() / software_folder_name(software);
  // The root itself will do here: a tool folder under it is inside.
  const fs::path rel = real_path_in_storage(s, parent_);
  parent_inside_ = !rel.empty() && *rel.begin() != "..";
}

Result<fs::path> ToolFolderResolver::path(std::string_view tool_id) const {
  if (parent_inside_ && check_tool_id(tool_id)) {
    // A single, checked name under a folder already resolved: unless it is itself a link,
    // it resolves to that folder's real path plus the name, which lies inside.
    fs::path folder = parent_ / std::string(tool_id);
    struct stat st {};
    // A non-link, or a name lstat cannot find (ENOENT, a folder not made yet), takes the fast
    // path. A link or any other lstat error goes to full resolution in tool_folder_path.
    if (::lstat(folder.c_str(), &st) == 0 ? !S_ISLNK(st.st_mode) : errno == ENOENT) return folder;
  }
  return tool_folder_path(*storage_, software_, tool_id);
}

Result<void> ensure_software_folder(const ToolStorage& s, std::string_view software) {
  LV_TRY_VOID(check_software_text(software));
  // The application data folder holds the store file too: it is made private, as the store
  // would make it.
  if (s.root().has_parent_path()) LV_TRY_VOID(create_private_dir(s.root().parent_path()));
  return create_dirs(s.root() / software_folder_name(software));
}

ToolMetadata new_tool_metadata(std::string name, std::string software, std::optional<std::string> description) {
  ToolMetadata m;
  m.id = new_uuid_v4();
  m.name = std::move(name);
  m.description = std::move(description);
  m.software_type = std::move(software);
  m.created_at = rfc3339(now_utc());
  m.updated_at = m.created_at;
  return m;
}

Result<ToolMetadata> create_tool_folder_with_id(const ToolStorage& s, std::string_view tool_id, std::string_view name,
                                                std::string_view software, std::optional<std::string> description) {
  auto folder = LV_TRY(tool_folder_path(s, software, tool_id));
  ToolMetadata m = new_tool_metadata(std::string(name), std::string(software), std::move(description));
  // The given id replaces the fresh UUID, so the recorded id is the one tool_folder_path has just
  // checked.
  m.id = std::string(tool_id);
  // A record that could not be read back would leave a folder that never lists.
  LV_TRY_VOID(check_metadata_size(m));
  // Nothing is made until the size check passes. Then the software folder, the tool folder and the
  // record are made in that order, each needing the one before.
  LV_TRY_VOID(ensure_software_folder(s, software));
  LV_TRY_VOID(create_dirs(folder));
  LV_TRY_VOID(write_tool_metadata(folder, m));
  return m;
}

Result<ToolMetadata> create_tool_folder(const ToolStorage& s, std::string_view name, std::string_view software,
                                        std::optional<std::string> description) {
  return create_tool_folder_with_id(s, new_uuid_v4(), name, software, std::move(description));
}

Result<std::string> read_tool_metadata_text(const ToolStorage& s, std::string_view software, std::string_view tool_id) {
  auto folder = LV_TRY(tool_folder_path(s, software, tool_id));
  // Every command that works on one tool reads its record first (the version history too).
  remove_interrupted_writes(folder);
  // The record is read with its size limit, so an oversized record fails here rather than being
  // parsed.
  return read_text_file(folder / kMetadataFile, kMaxMetadataFileBytes);
}

Result<ToolMetadata> read_tool_metadata(const ToolStorage& s, std::string_view software, std::string_view tool_id) {
  auto text = LV_TRY(read_tool_metadata_text(s, software, tool_id));
  return parse_metadata_text(text);
}

Result<void> restore_tool_metadata_text(const fs::path& tool_folder, std::string_view written, std::string_view text) {
  // The commands that write a tool hold its lock, so only another program (a Claude Code run, the
  // user's editor) changes a record meanwhile: what it wrote is newer than what is put back.
  const fs::path file = tool_folder / kMetadataFile;
  auto now = LV_TRY(read_file_bytes(file, kMaxMetadataFileBytes));
  // A byte-for-byte comparison with what this process wrote. Any difference, even whitespace,
  // leaves the other writer's record in place.
  if (now != written) return Err("another writer has changed it since");
  // It was read within the limit, so it is written back without a check.
  return write_file_whole(file, text);
}

Result<void> remove_made_tool_folder(const fs::path& tool_folder, std::string_view written) {
  constexpr const char* kWrittenInto = "another writer has written into it since";
  std::error_code ec;
  const auto own = fs::symlink_status(tool_folder, ec);
  // A folder already gone counts as removed. This is checked before ec because symlink_status also
  // sets an error for a missing path.
  if (own.type() == fs::file_type::not_found) return {};
  if (ec) return Err(path_text(tool_folder) + ": " + os_error_text(ec));
  // A link in its place is not the folder that was made, nor is what it leads to.
  if (!fs::is_directory(own)) return Err(kWrittenInto);
  for (fs::directory_iterator it(tool_folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Any entry other than the record, leftover temporary files included, keeps the folder.
    if (it->path().filename() != kMetadataFile) return Err(kWrittenInto);
  }
  if (ec) return Err(path_text(tool_folder) + ": " + os_error_text(ec));
  const fs::path file = tool_folder / kMetadataFile;
  // A folder whose record was never written is still removed, as long as it is empty.
  if (exists_no_follow(file)) {
    auto now = LV_TRY(read_file_bytes(file, kMaxMetadataFileBytes), path_text(file) + ": ");
    if (now != written) return Err(kWrittenInto);
    fs::remove(file, ec);
    if (ec) return Err(path_text(file) + ": " + os_error_text(ec));
  }
  // Only an empty folder goes: a file put there since the look above keeps it.
  fs::remove(tool_folder, ec);
  // Losing the race to a new file shows up here as directory_not_empty and is reported like the
  // check above.
  if (ec == std::errc::directory_not_empty) return Err(kWrittenInto);
  if (ec) return Err(path_text(tool_folder) + ": " + os_error_text(ec));
  return {};
}

Result<std::vector<fs::path>> list_software_tool_folders(const ToolStorage& s, std::string_view software) {
  LV_TRY_VOID(check_software_text(software));
  const fs::path folder = s.root() / software_folder_name(software);
  std::vector<fs::path> out;
  // A software folder that does not exist yet lists as empty rather than as an error.
  if (!attributes_readable(folder)) return out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return Err(os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error partway through fails the whole listing instead of returning a partial one.
    if (ec) return Err(os_error_text(ec));
    std::error_code dec;
    // is_directory follows links, so a link to a folder is listed. Plain files are skipped.
    if (it->is_directory(dec)) out.push_back(it->path());
  }
  if (ec) return Err(os_error_text(ec));
  return out;
}

std::optional<ToolMetadata> read_listed_tool_metadata(const fs::path& tool_folder) {
  remove_interrupted_writes(tool_folder);
  const fs::path meta = tool_folder / kMetadataFile;
  // A folder without a record is skipped without logging; only an unreadable or unparsable record
  // is logged.
  if (!attributes_readable(meta)) return std::nullopt;
  auto text = read_text_file(meta, kMaxMetadataFileBytes);
  if (!text) {
    log_warn(kLogTarget, "Failed to read metadata at {}: {}", path_text(meta), text.error());
    return std::nullopt;
  }
  auto record = parse_metadata_text(*text);
  if (!record) {
    log_warn(kLogTarget, "Failed to parse metadata at {}: {}", path_text(meta), record.error());
    return std::nullopt;
  }
  return std::move(record).value();
}

Result<std::vector<ToolMetadata>> list_software_tool_metadata(const ToolStorage& s, std::string_view software) {
  auto folders = LV_TRY(list_software_tool_folders(s, software));
  std::vector<ToolMetadata> out;
  for (const fs::path& folder : folders) {
    if (auto m = read_listed_tool_metadata(folder)) out.push_back(std::move(*m));
  }
  return out;
}

Result<std::vector<ToolMetadata>> list_all_tool_metadata(const ToolStorage& s) {
  std::vector<ToolMetadata> all;
  for (const char* software : kListingOrder) {
    // An error in any one software folder fails the whole listing, and the tools gathered so far
    // are dropped.
    auto part = LV_TRY(list_software_tool_metadata(s, software));
    std::move(part.begin(), part.end(), std::back_inserter(all));
  }
  return all;
}

ToolMetadata rewritten_tool_metadata(ToolMetadata m, std::optional<std::string> name,
                                     std::optional<std::string> description) {
  if (name) m.name = std::move(*name);
  if (description) m.description = std::move(*description);
  // Only the fields given change; id and created_at are kept, and updated_at is refreshed on every
  // call.
  m.updated_at = rfc3339(now_utc());
  return m;
}

Result<ToolMetadata> rewrite_tool_metadata(const ToolStorage& s, std::string_view software, std::string_view tool_id,
                                           std::optional<std::string> name, std::optional<std::string> description) {
  // The read goes first because it also clears interrupted writes and fails for an unknown tool
  // before anything is written.
  auto m = read_tool_metadata(s, software, tool_id);
  if (!m) return m;
  m = rewritten_tool_metadata(std::move(*m), std::move(name), std::move(description));
  auto folder = LV_TRY(tool_folder_path(s, software, tool_id));
  LV_TRY_VOID(write_tool_metadata(folder, *m));
  return m;
}

Result<void> remove_tool_folder(const ToolStorage& s, std::string_view software, std::string_view tool_id) {
  LV_TRY_VOID(check_software_text(software));
  LV_TRY_VOID(check_tool_id(tool_id));
  // A link in the tool folder's place goes as a link; the folder holding it must be ours.
  const fs::path software_dir = s.root() / software_folder_name(software);
  // Resolving software_dir/"." follows a link at the software folder itself, so a software folder
  // leading outside is refused. The tool entry below it is not followed.
  LV_TRY_VOID(check_inside_storage(s, software_dir / "."));
  const fs::path folder = software_dir / std::string(tool_id);
  // exists_no_follow counts a dangling link as present, so it is removed too. A name that is truly
  // absent succeeds with nothing done.
  if (!exists_no_follow(folder)) return {};
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return Err(os_error_text(ec));
  return {};
}

Result<std::string> migrate_workspace_folder(const ToolStorage& s, std::string_view old_id, std::string_view software) {
  LV_TRY_VOID(check_tool_id(old_id));
  LV_TRY_VOID(check_software_text(software));
  // A software folder holds every tool of its design program, known or not: moving it into
  // one tool's folder would bury them all. Legacy tool folders never carry those names, nor
  // hold tool folders of their own.
  const fs::path legacy = s.root() / std::string(old_id);
  if (software_type_from_name(old_id) || holds_tool_folders(legacy)) {
    return Err("Old workspace " + std::string(old_id) + " is a software folder, not a tool");
  }
  if (!attributes_readable(legacy)) return Err("Old workspace " + std::string(old_id) + " does not exist");
  LV_TRY_VOID(check_inside_storage(s, legacy));
  LV_TRY_VOID(ensure_software_folder(s, software));
  std::string new_id = new_uuid_v4();
  auto target = LV_TRY(tool_folder_path(s, software, new_id));
  std::error_code ec;
  // The rename moves the whole legacy folder, its record included if it has one.
  fs::rename(legacy, target, ec);
  if (ec) return Err(os_error_text(ec));
  // A folder that already has a record keeps that record unchanged; only one without a record gets
  // a new one.
  if (attributes_readable(target / kMetadataFile)) return new_id;
  ToolMetadata m = new_tool_metadata("Migrated Tool", std::string(software), "Tool migrated from old structure");
  m.id = new_id;
  LV_TRY_VOID(write_tool_metadata(target, m));
  return new_id;
}

std::string tool_file_extension(std::string_view software) {
  const std::string lower = software_folder_name(software);
  if (lower == "sketchup") return "rb";
  // Matching goes through the lowercased folder name, so "Rhino" gives py. Any unknown software
  // gives txt.
  if (lower == "revit" || lower == "rhino" || lower == "blender") return "py";
  return "txt";
}

Result<fs::path> write_tool_code(const ToolStorage& s, std::string_view software, std::string_view tool_id,
                                 std::string_view code) {
  auto folder = tool_folder_path(s, software, tool_id);
  if (!folder) return folder;
  fs::path file = *folder / ("tool." + tool_file_extension(software));
  LV_TRY_VOID(write_tool_file(file, code));
  return file;
}

Result<std::string> read_tool_code(const ToolStorage& s, std::string_view software, std::string_view tool_id) {
  auto folder = LV_TRY(tool_folder_path(s, software, tool_id));
  return read_text_file(folder / ("tool." + tool_file_extension(software)), kMaxToolFileBytes);
}

Result<ToolMetadata> find_tool_software(const ToolStorage& s, std::string_view tool_id) {
  // Each software is tried in listing order, and the first readable, parsable record wins. If all
  // four fail, the error from the last one tried (rhino) is returned. last is always set because
  // kListingOrder is not empty.
  std::optional<Result<ToolMetadata>> last;
  for (const char* software : kListingOrder) {
    auto m = read_tool_metadata(s, software, tool_id);
    if (m) return m;
    last.emplace(std::move(m));
  }
  return std::move(*last);
}

// This is an exact, case-sensitive comparison, unlike tool_file_extension: "SketchUp" gives
// tool.py here but tool.rb there.
std::string library_tool_file_name(std::string_view software) { return software == "sketchup" ? "tool.rb" : "tool.py"; }

}  // namespace lumivane

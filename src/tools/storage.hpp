#pragma once
// The tool folders on disk: workspaces/<software>/<tool id>/{metadata.json, tool file, ...}.
// The Claude Code sessions read the folder after "workspaces" as the software type, so this
// layout is binding.
//
// Guarantees:
// - Every text from outside that becomes a path component (tool id, software text) is
//   checked first; a refused one answers "Invalid tool id: <reason>" or "Invalid software
//   type: <reason>" and nothing is touched. Nothing outside the storage root is ever written.
// - "metadata.json" and tool files are written whole through write_file_whole: a reader
//   finds the old content or the new one, never a partial file.
// - Nothing is cached: every operation reads the disk afresh.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/json_record.hpp"
#include "core/paths.hpp"
#include "core/result.hpp"

namespace lumivane {

class AppHandle;

// ---- file sizes ----

// A tool folder's files are read whole into memory, and Claude Code or a library tool may have
// put anything there: only a regular file (links followed) of at most `max_bytes` is read; a
// pipe, a device or a larger file fails with "not a regular file" or "larger than N bytes".
// Our own writers hold to the same limits, so that nothing we write is refused when read:
// they fail with "<file name> would be larger than N bytes" before anything is written.
inline constexpr std::size_t kMaxToolFileBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxMetadataFileBytes = 1024 * 1024;

// Removes what writes of our own files ("metadata.json", the tool files) that a kill or a power
// loss interrupted left in a tool folder (".metadata.json.lumivane-tmp-XXXXXX"), so that it
// never lingers or goes into a backup. Writes of this process that are under way are left alone.
void remove_interrupted_writes(const std::filesystem::path& tool_folder);

// Replaces a file of a tool folder whole through atomic_write_file (paths.hpp). The folder
// must exist: a missing one is the write's failure, never made here. An existing file keeps
// its mode bits, a new one gets 0644. A symbolic link at `file` is replaced, not followed.
Result<void> write_file_whole(const std::filesystem::path& file, std::string_view bytes);

// ---- path components ----

// "Invalid tool id: <reason>" when the text cannot be one folder name.
Result<void> check_tool_id(std::string_view id);
// Checks the folder name the software text becomes (its lower-case form).
Result<void> check_software_text(std::string_view software);

// ---- the record ----

struct ToolMetadata {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string software_type;  // as received when the record was made, not lower-cased
  std::string created_at;     // RFC 3339 text, kept as read
  std::string updated_at;

  // A JSON object (exact keys, others skipped, description null/absent = none) or an array
  // of exactly six values in field order.
  static Result<ToolMetadata> from_json(const json& v);
  // The six keys in field order; description none is null.
  ojson to_json() const;
};

// The exact "metadata.json" form: two-blank indent, "\n" line ends, no final line feed.
std::string metadata_file_text(const ToolMetadata& m);
// Fails with "metadata.json would be larger than N bytes" for a record its readers would refuse.
Result<void> check_metadata_size(const ToolMetadata& m);
// The one writer of "metadata.json" into an existing tool folder: check_metadata_size, then
// write_file_whole. Callers that make folders first check the size before they make them.
Result<void> write_tool_metadata(const std::filesystem::path& tool_folder, const ToolMetadata& m);
// The writer of a tool file (the main file of a tool folder): fails with "<file name> would be
// larger than N bytes" past kMaxToolFileBytes, writing nothing; else write_file_whole.
Result<void> write_tool_file(const std::filesystem::path& file, std::string_view code);
// Strict: no BOM, no key twice, nothing but white space after the value.
Result<ToolMetadata> parse_metadata_text(std::string_view text);

// ---- the storage ----

class ToolStorage {
 public:
  explicit ToolStorage(std::filesystem::path root) : root_(std::move(root)) {}
  // .../com.lumivane/workspaces
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// Touches nothing on disk. Fails with "Failed to get app data directory".
Result<ToolStorage> open_tool_storage(const AppHandle& app);
Result<ToolStorage> open_tool_storage(const Paths& paths);

// The software text lower-cased with full Unicode case mapping.
std::string software_folder_name(std::string_view software);

// "Invalid tool folder: <path> lies outside the tool storage" unless `path` lies under the
// storage root once every link is followed: a link inside the data folder must not lead a
// read or a write to the rest of the disk.
Result<void> check_inside_storage(const ToolStorage& s, const std::filesystem::path& path);

// root/<software lower-cased>/<tool id>; checks both components and that the folder, links
// followed, lies under the storage root. Changes nothing on disk.
Result<std::filesystem::path> tool_folder_path(const ToolStorage& s, std::string_view software,
                                               std::string_view tool_id);
// The same path unchecked, as a name for the tool (its lock, tools/tool_locks.hpp) before its
// components are checked; never a path to touch.
std::filesystem::path tool_folder_name(const ToolStorage& s, std::string_view software, std::string_view tool_id);

// tool_folder_path for many tools of one software folder, with the same answers: the folders
// above the tools are resolved once, and a tool folder that is no link is known to lie where
// its parent does without resolving it again. Links, and anything unusual, get the full check.
class ToolFolderResolver {
 public:
  ToolFolderResolver(const ToolStorage& s, std::string_view software);
  Result<std::filesystem::path> path(std::string_view tool_id) const;

 private:
  const ToolStorage* storage_;
  std::string software_;
  std::filesystem::path parent_;
  bool parent_inside_ = false;  // the software folder, links followed, is the root or under it
};

Result<void> ensure_software_folder(const ToolStorage& s, std::string_view software);

// A fresh record: new UUID, created_at == updated_at from one clock reading.
ToolMetadata new_tool_metadata(std::string name, std::string software, std::optional<std::string> description);

// Makes the tool folder under a fresh id and writes its "metadata.json".
Result<ToolMetadata> create_tool_folder(const ToolStorage& s, std::string_view name, std::string_view software,
                                        std::optional<std::string> description);
// The same under a given id (a tool the pages already know by that id).
Result<ToolMetadata> create_tool_folder_with_id(const ToolStorage& s, std::string_view tool_id, std::string_view name,
                                                std::string_view software, std::optional<std::string> description);

Result<ToolMetadata> read_tool_metadata(const ToolStorage& s, std::string_view software, std::string_view tool_id);
// The text of the tool's "metadata.json" as read_tool_metadata reads it, before it is parsed:
// what a writer keeps to put the file back as it was (restore_tool_metadata_text).
Result<std::string> read_tool_metadata_text(const ToolStorage& s, std::string_view software, std::string_view tool_id);
// Puts `text`, as read_tool_metadata_text answered it, back as the tool folder's record in the
// place of `written`, the text its writer wrote there since. A record that holds anything else
// now is another writer's and stays: "another writer has changed it since"; one that cannot be
// read gives the reason it cannot.
Result<void> restore_tool_metadata_text(const std::filesystem::path& tool_folder, std::string_view written,
                                        std::string_view text);
// Removes a tool folder its writer made, with the record `written` it wrote there, while the
// folder holds nothing else. A folder another writer has written into since (a file of its own,
// a record changed) stays whole: "another writer has written into it since". A folder that is
// gone already is no failure.
Result<void> remove_made_tool_folder(const std::filesystem::path& tool_folder, std::string_view written);

// The folders of one software folder (links to folders included), in listing order. A missing
// software folder gives an empty list.
Result<std::vector<std::filesystem::path>> list_software_tool_folders(const ToolStorage& s, std::string_view software);
// The record of a listed folder; none, with a warning when it exists but cannot be read or
// parsed, and silently when it does not exist.
std::optional<ToolMetadata> read_listed_tool_metadata(const std::filesystem::path& tool_folder);
// Every readable record of one software folder, in listing order. A missing folder gives an
// empty list; a tool whose metadata cannot be read or parsed is left out with a warning.
Result<std::vector<ToolMetadata>> list_software_tool_metadata(const ToolStorage& s, std::string_view software);
// "sketchup", "revit", "blender", "rhino", joined in this order; the first failure wins.
Result<std::vector<ToolMetadata>> list_all_tool_metadata(const ToolStorage& s);

// The record with what is given replaced (an empty text is a value) and a fresh updated_at.
ToolMetadata rewritten_tool_metadata(ToolMetadata m, std::optional<std::string> name,
                                     std::optional<std::string> description);
// Writes rewritten_tool_metadata of the stored record; unknown members are dropped.
Result<ToolMetadata> rewrite_tool_metadata(const ToolStorage& s, std::string_view software, std::string_view tool_id,
                                           std::optional<std::string> name, std::optional<std::string> description);

// A folder that does not exist is no failure. A link in the tool folder's place is removed
// as a link; what it points to is left alone.
Result<void> remove_tool_folder(const ToolStorage& s, std::string_view software, std::string_view tool_id);

// Moves root/<old id> to root/<software>/<new id>; answers the new id.
Result<std::string> migrate_workspace_folder(const ToolStorage& s, std::string_view old_id, std::string_view software);

// "rb" for sketchup, "py" for revit/rhino/blender, "txt" otherwise (after lower-casing).
std::string tool_file_extension(std::string_view software);
// Writes "tool.<ext>" into an existing tool folder; answers its path.
Result<std::filesystem::path> write_tool_code(const ToolStorage& s, std::string_view software, std::string_view tool_id,
                                              std::string_view code);
Result<std::string> read_tool_code(const ToolStorage& s, std::string_view software, std::string_view tool_id);

// The record of a tool known only by its id: "sketchup", "revit", "blender", "rhino", the
// first readable one wins; when none is, the failure of the "rhino" attempt.
Result<ToolMetadata> find_tool_software(const ToolStorage& s, std::string_view tool_id);

// "tool.rb" only for exactly "sketchup" (no case change), else "tool.py": the main file of a
// library tool and the file the code-mode prompt names.
std::string library_tool_file_name(std::string_view software);

}  // namespace lumivane

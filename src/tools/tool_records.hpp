#pragma once
// Tools as whole records for the pages: save, list, delete, read the tool file, duplicate,
// and the loader folder. Log records go to "lumivane_lib::commands".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_record.hpp"
#include "core/result.hpp"
#include "tools/software_type.hpp"

namespace lumivane {

class AppHandle;

struct GeneratedTool {
  std::string id;
  std::string name;
  SoftwareType software_type = SoftwareType::Blender;
  std::string code;
  std::uint64_t created_at = 0;  // milliseconds since the Unix epoch
  std::uint32_t version = 0;
  std::optional<bool> enabled;
  std::optional<std::string> description;

  // An object (unknown keys skipped) or an array of exactly eight values in field order.
  static Result<GeneratedTool> from_json(const json& v);
  ojson to_json() const;  // all eight keys in field order, none as null
};

struct WorkspaceToolFile {
  std::string code;
  std::string name;
  std::string description;
  std::string filename;
  ojson to_json() const;
};

// RFC 3339 with any offset -> whole milliseconds in UTC; 0 for anything else (or before 1970).
std::uint64_t created_at_millis(std::string_view rfc3339_text);

// Reading rule of a "toolStates" entry: disabled only for {"isEnabled": false}.
bool tool_enabled(const json& tool_states, std::string_view tool_id);

Result<std::string> save_tool(AppHandle& app, const std::string& workspace_id, const GeneratedTool& tool);
Result<std::vector<GeneratedTool>> load_tools(AppHandle& app, const std::string& workspace_id, SoftwareType software);
Result<std::vector<std::pair<std::string, GeneratedTool>>> load_all_tools(AppHandle& app);
Result<void> delete_tool(AppHandle& app, const std::string& workspace_id, const std::string& tool_id,
                         SoftwareType software);

Result<WorkspaceToolFile> read_workspace_tool(AppHandle& app, const std::string& workspace_id, SoftwareType software);
Result<std::string> duplicate_tool(AppHandle& app, const std::string& source_tool_id);
Result<std::string> get_loader_path(AppHandle& app, SoftwareType software);

// Depth-first copy; folders that are links are copied as the file they name (a link to a
// folder fails the copy). Files keep their mode bits. The first failure ends the walk.
Result<void> copy_folder_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace lumivane

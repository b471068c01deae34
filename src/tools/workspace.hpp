#pragma once
// Starting a tool and reaching its folder, and the tool's version history (git). The
// folder of a tool known by id alone is found through find_tool_software.
#include <string>

#include "core/json_record.hpp"
#include "core/result.hpp"

namespace lumivane {

class AppHandle;

// "New " + the software text with its first code point upper-cased + " Tool".
std::string new_tool_name(const std::string& software_type);

Result<ojson> create_tool_workspace(AppHandle& app, const std::string& software_type);
Result<std::string> get_workspace_path(AppHandle& app, const std::string& workspace_id);
// Only an existing folder, through the desktop's default handler; never a shell.
Result<void> open_folder_native(AppHandle& app, const std::string& path);

Result<void> init_git_repository(AppHandle& app, const std::string& tool_id);
Result<bool> check_git_initialized(AppHandle& app, const std::string& tool_id);
Result<std::string> save_tool_version(AppHandle& app, const std::string& tool_id, const std::string& message);
Result<ojson> get_tool_versions(AppHandle& app, const std::string& tool_id);
Result<bool> has_unsaved_changes(AppHandle& app, const std::string& workspace_id);
Result<void> rollback_to_version(AppHandle& app, const std::string& workspace_id, const std::string& commit_hash);

}  // namespace lumivane

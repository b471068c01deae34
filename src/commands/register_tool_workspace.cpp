// The commands of the tool workspaces: tool records, metadata, workspaces, version history
// and the public tool library.
#include "commands/command_table.hpp"
#include "runtime/config.hpp"
#include "runtime/dispatch.hpp"
#include "tools/library.hpp"
#include "tools/storage_commands.hpp"
#include "tools/tool_records.hpp"
#include "tools/workspace.hpp"

namespace lumivane {

namespace {
// What old pages still call: it does nothing.
Handler does_nothing() {
  // Reads no arguments and always answers null, whatever the page sends.
  return [](Args&, AppHandle&) -> Result<ojson> { return null_value(); };
}
}  // namespace

// Every command here runs as a task. Handlers read only their named arguments and leave the rest
// of the request unread.
void register_tool_workspace_commands(CommandTable& t) {
  // ---- tools as whole records ----
  t.add("save_tool", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto workspace_id = LV_TRY(a.req<std::string>("workspaceId"));
    // The tool record is parsed from the argument as a GeneratedTool, so a malformed record fails
    // before save_tool runs.
    auto tool = LV_TRY(a.req<GeneratedTool>("tool"));
    return answer(save_tool(app, workspace_id, tool));
  });
  t.add("load_tools", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto workspace_id = LV_TRY(a.req<std::string>("workspaceId"));
    // softwareType is parsed into the SoftwareType type. Text that does not parse ends the command
    // before anything is loaded.
    auto software = LV_TRY(a.req<SoftwareType>("softwareType"));
    auto tools = LV_TRY(load_tools(app, workspace_id, software));
    ojson out = ojson::array();
    for (const auto& tool : tools) out.push_back(tool.to_json());
    return out;
  });
  t.add("load_all_tools", RunOn::Task, [](Args&, AppHandle& app) -> Result<ojson> {
    auto tools = LV_TRY(load_all_tools(app));
    ojson out = ojson::array();
    // Each entry goes out as the pair [id, tool], keyed by position, in the order load_all_tools
    // returns them.
    for (const auto& [id, tool] : tools) out.push_back(ojson::array({ojson(id), tool.to_json()}));
    return out;
  });
  t.add("delete_tool", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto workspace_id = LV_TRY(a.req<std::string>("workspaceId"));
    auto tool_id = LV_TRY(a.req<std::string>("toolId"));
    auto software = LV_TRY(a.req<SoftwareType>("softwareType"));
    return answer(delete_tool(app, workspace_id, tool_id, software));
  });
  t.add("read_workspace_tool", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto workspace_id = LV_TRY(a.req<std::string>("workspaceId"));
    auto software = LV_TRY(a.req<SoftwareType>("softwareType"));
    auto file = LV_TRY(read_workspace_tool(app, workspace_id, software));
    // The workspace's tool file is answered through its own to_json.
    return file.to_json();
  });
  t.add("duplicate_tool", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto source = LV_TRY(a.req<std::string>("sourceToolId"));
    return answer(duplicate_tool(app, source));
  });
  t.add("get_loader_path", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto software = LV_TRY(a.req<SoftwareType>("softwareType"));
    return answer(get_loader_path(app, software));
  });

  // ---- metadata ----
  t.add("create_tool_metadata", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto request = LV_TRY(a.req<CreateToolRequest>("request"));
    // The metadata functions already answer Result<ojson>, so their result is returned as is,
    // without answer().
    return create_tool_metadata(app, request);
  });
  t.add("load_tool_metadata", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    // Here softwareType stays a raw string and is handed on unparsed, unlike the SoftwareType
    // parsed by the tool record commands above.
    auto software = LV_TRY(a.req<std::string>("softwareType"));
    auto tool_id = LV_TRY(a.req<std::string>("toolId"));
    return load_tool_metadata(app, software, tool_id);
  });
  t.add("load_software_tools", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto software = LV_TRY(a.req<std::string>("softwareType"));
    return load_software_tools(app, software);
  });
  t.add("load_all_tool_metadata", RunOn::Task,
        [](Args&, AppHandle& app) -> Result<ojson> { return load_all_tool_metadata(app); });
  t.add("update_tool_metadata", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto request = LV_TRY(a.req<UpdateToolRequest>("request"));
    return update_tool_metadata(app, request);
  });
  t.add("delete_tool_metadata", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto software = LV_TRY(a.req<std::string>("softwareType"));
    auto tool_id = LV_TRY(a.req<std::string>("toolId"));
    return delete_tool_metadata(app, software, tool_id);
  });
  t.add("save_tool_code_new", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto software = LV_TRY(a.req<std::string>("softwareType"));
    auto tool_id = LV_TRY(a.req<std::string>("toolId"));
    auto code = LV_TRY(a.req<std::string>("code"));
    // All three arguments are required. The code text goes to save_tool_code_new unchanged.
    return save_tool_code_new(app, software, tool_id, code);
  });
  t.add("load_tool_code_new", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto software = LV_TRY(a.req<std::string>("softwareType"));
    auto tool_id = LV_TRY(a.req<std::string>("toolId"));
    return load_tool_code_new(app, software, tool_id);
  });
  t.add("migrate_existing_tool", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto old_id = LV_TRY(a.req<std::string>("oldWorkspaceId"));
    auto software = LV_TRY(a.req<std::string>("softwareType"));
    // Takes the old workspace id and software type and returns migrate_existing_tool's JSON
    // directly.
    return migrate_existing_tool(app, old_id, software);
  });

  // ---- workspaces ----
  t.add("create_tool_workspace", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto software = LV_TRY(a.req<std::string>("softwareType"));
    // Only the software type is read, and the answer is whatever create_tool_workspace builds.
    return create_tool_workspace(app, software);
  });
  t.add("get_workspace_path", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto workspace_id = LV_TRY(a.req<std::string>("workspaceId"));
    // workspaceId is passed through as text to get_workspace_path.
    return answer(get_workspace_path(app, workspace_id));
  });
  t.add("open_folder_native", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto path = LV_TRY(a.req<std::string>("path"));
    // The path comes straight from the page and is handed to open_folder_native unchanged.
    return answer(open_folder_native(app, path));
  });
  // Still served for old pages; they do nothing.
  t.add("create_workspace", RunOn::Task, does_nothing());
  t.add("get_workspace", RunOn::Task, does_nothing());
  t.add("list_workspaces", RunOn::Task, does_nothing());
  t.add("update_workspace", RunOn::Task, does_nothing());
  t.add("delete_workspace", RunOn::Task, does_nothing());
  t.add("set_workspace_enabled", RunOn::Task, does_nothing());

  // ---- version history ----
  t.add("init_git_repository", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto tool_id = LV_TRY(a.req<std::string>("toolId"));
    return answer(init_git_repository(app, tool_id));
  });
  t.add("check_git_initialized", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto tool_id = LV_TRY(a.req<std::string>("toolId"));
    return answer(check_git_initialized(app, tool_id));
  });
  t.add("save_tool_version", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    // The argument must be present and be a string, or the call fails. Its value is then
    // discarded.
    LV_TRY_VOID(a.req<std::string>("workspaceId"));  // required, but the tool is the one named by toolId
    auto tool_id = LV_TRY(a.req<std::string>("toolId"));
    auto message = LV_TRY(a.req<std::string>("message"));
    // The version is saved for the tool named by toolId, with message as given.
    return answer(save_tool_version(app, tool_id, message));
  });
  t.add("get_tool_versions", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto tool_id = LV_TRY(a.req<std::string>("toolId"));
    // The versions come back as the JSON built by get_tool_versions.
    return get_tool_versions(app, tool_id);
  });
  t.add("has_unsaved_changes", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto workspace_id = LV_TRY(a.req<std::string>("workspaceId"));
    // Unsaved changes are looked up by workspace id, while the other history commands above take a
    // toolId.
    return answer(has_unsaved_changes(app, workspace_id));
  });
  t.add("rollback_to_version", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto workspace_id = LV_TRY(a.req<std::string>("workspaceId"));
    auto commit_hash = LV_TRY(a.req<std::string>("commitHash"));
    // Both the workspace and the commit hash are required. The hash is passed on as text.
    return answer(rollback_to_version(app, workspace_id, commit_hash));
  });

  // ---- public tool library ----
  t.add("clone_library_tool", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto request = LV_TRY(a.req<CloneToolRequest>("request"));
    // The library's base address comes from library_base_url() in the runtime config, not from the
    // page.
    return answer(clone_library_tool(app, request, library_base_url()));
  });
}

}  // namespace lumivane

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

void register_tool_workspace_commands(CommandTable& t) {
  // ---- tools as whole records ----
  t.add("save_tool", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto workspace_id = a.req<std::string>("workspaceId");
    auto tool = a.req<GeneratedTool>("tool");
    if (!a.ok()) return a.take_error();
    return answer(save_tool(app, workspace_id, tool));
  });
  t.add("load_tools", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto workspace_id = a.req<std::string>("workspaceId");
    auto software = a.req<SoftwareType>("softwareType");
    if (!a.ok()) return a.take_error();
    auto tools = LV_TRY(load_tools(app, workspace_id, software));
    ojson out = ojson::array();
    for (const auto& tool : tools) out.push_back(tool.to_json());
    return out;
  });
  t.add("load_all_tools", RunOn::Task, [](Args&, AppHandle& app) -> Result<ojson> {
    auto tools = LV_TRY(load_all_tools(app));
    ojson out = ojson::array();
    for (const auto& [id, tool] : tools) out.push_back(ojson::array({ojson(id), tool.to_json()}));
    return out;
  });
  t.add("delete_tool", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto workspace_id = a.req<std::string>("workspaceId");
    auto tool_id = a.req<std::string>("toolId");
    auto software = a.req<SoftwareType>("softwareType");
    if (!a.ok()) return a.take_error();
    return answer(delete_tool(app, workspace_id, tool_id, software));
  });
  t.add("read_workspace_tool", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto workspace_id = a.req<std::string>("workspaceId");
    auto software = a.req<SoftwareType>("softwareType");
    if (!a.ok()) return a.take_error();
    auto file = LV_TRY(read_workspace_tool(app, workspace_id, software));
    return file.to_json();
  });
  t.add("duplicate_tool", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto source = a.req<std::string>("sourceToolId");
    if (!a.ok()) return a.take_error();
    return answer(duplicate_tool(app, source));
  });
  t.add("get_loader_path", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto software = a.req<SoftwareType>("softwareType");
    if (!a.ok()) return a.take_error();
    return answer(get_loader_path(app, software));
  });

  // ---- metadata ----
  t.add("create_tool_metadata", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto request = a.req<CreateToolRequest>("request");
    if (!a.ok()) return a.take_error();
    return create_tool_metadata(app, request);
  });
  t.add("load_tool_metadata", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto software = a.req<std::string>("softwareType");
    auto tool_id = a.req<std::string>("toolId");
    if (!a.ok()) return a.take_error();
    return load_tool_metadata(app, software, tool_id);
  });
  t.add("load_software_tools", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto software = a.req<std::string>("softwareType");
    if (!a.ok()) return a.take_error();
    return load_software_tools(app, software);
  });
  t.add("load_all_tool_metadata", RunOn::Task,
        [](Args&, AppHandle& app) -> Result<ojson> { return load_all_tool_metadata(app); });
  t.add("update_tool_metadata", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto request = a.req<UpdateToolRequest>("request");
    if (!a.ok()) return a.take_error();
    return update_tool_metadata(app, request);
  });
  t.add("delete_tool_metadata", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto software = a.req<std::string>("softwareType");
    auto tool_id = a.req<std::string>("toolId");
    if (!a.ok()) return a.take_error();
    return delete_tool_metadata(app, software, tool_id);
  });
  t.add("save_tool_code_new", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto software = a.req<std::string>("softwareType");
    auto tool_id = a.req<std::string>("toolId");
    auto code = a.req<std::string>("code");
    if (!a.ok()) return a.take_error();
    return save_tool_code_new(app, software, tool_id, code);
  });
  t.add("load_tool_code_new", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto software = a.req<std::string>("softwareType");
    auto tool_id = a.req<std::string>("toolId");
    if (!a.ok()) return a.take_error();
    return load_tool_code_new(app, software, tool_id);
  });
  t.add("migrate_existing_tool", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto old_id = a.req<std::string>("oldWorkspaceId");
    auto software = a.req<std::string>("softwareType");
    if (!a.ok()) return a.take_error();
    return migrate_existing_tool(app, old_id, software);
  });

  // ---- workspaces ----
  t.add("create_tool_workspace", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto software = a.req<std::string>("softwareType");
    if (!a.ok()) return a.take_error();
    return create_tool_workspace(app, software);
  });
  t.add("get_workspace_path", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto workspace_id = a.req<std::string>("workspaceId");
    if (!a.ok()) return a.take_error();
    return answer(get_workspace_path(app, workspace_id));
  });
  t.add("open_folder_native", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto path = a.req<std::string>("path");
    if (!a.ok()) return a.take_error();
    return answer(open_folder_native(app, path));
  });
  // Still served for old pages; they do nothing.
  for (const char* legacy : {"create_workspace", "get_workspace", "list_workspaces", "update_workspace",
                             "delete_workspace", "set_workspace_enabled"}) {
    t.add(legacy, RunOn::Task, [](Args&, AppHandle&) -> Result<ojson> { return null_value(); });
  }

  // ---- version history ----
  t.add("init_git_repository", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto tool_id = a.req<std::string>("toolId");
    if (!a.ok()) return a.take_error();
    return answer(init_git_repository(app, tool_id));
  });
  t.add("check_git_initialized", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto tool_id = a.req<std::string>("toolId");
    if (!a.ok()) return a.take_error();
    return answer(check_git_initialized(app, tool_id));
  });
  t.add("save_tool_version", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    (void)a.req<std::string>("workspaceId");  // required, but the tool is the one named by toolId
    auto tool_id = a.req<std::string>("toolId");
    auto message = a.req<std::string>("message");
    if (!a.ok()) return a.take_error();
    return answer(save_tool_version(app, tool_id, message));
  });
  t.add("get_tool_versions", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto tool_id = a.req<std::string>("toolId");
    if (!a.ok()) return a.take_error();
    return get_tool_versions(app, tool_id);
  });
  t.add("has_unsaved_changes", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto workspace_id = a.req<std::string>("workspaceId");
    if (!a.ok()) return a.take_error();
    return answer(has_unsaved_changes(app, workspace_id));
  });
  t.add("rollback_to_version", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto workspace_id = a.req<std::string>("workspaceId");
    auto commit_hash = a.req<std::string>("commitHash");
    if (!a.ok()) return a.take_error();
    return answer(rollback_to_version(app, workspace_id, commit_hash));
  });

  // ---- public tool library ----
  t.add("clone_library_tool", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto request = a.req<CloneToolRequest>("request");
    if (!a.ok()) return a.take_error();
    return answer(clone_library_tool(app, request, library_base_url()));
  });
}

}  // namespace lumivane

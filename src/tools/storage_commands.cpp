/*
 * Turns each page command into one call on a freshly opened ToolStorage and answers its result as
 * JSON. Every command goes through with_storage. It opens the storage, runs the operation and puts
 * the command's prefix on the operation's failure. A failure to open keeps only its own "Failed to
 * initialize storage: " prefix. The commands that write an existing tool (update, delete, save
 * code) hold that tool's lock for the whole operation. The reading commands, creation and
 * migration take no lock.
 */
#include "tools/storage_commands.hpp"

#include <vector>

#include "runtime/app_handle.hpp"
#include "tools/storage.hpp"
#include "tools/tool_locks.hpp"

namespace lumivane {

namespace {

// Runs one storage operation on a freshly opened storage; its failure gets the command's prefix.
template <class F>
Result<ojson> with_storage(AppHandle& app, const char* prefix, F&& op) {
  // An open failure returns here with its own prefix, so the command's prefix is never added to
  // it. The operation only ever runs on a storage that opened.
  auto storage = LV_TRY(open_tool_storage(app), "Failed to initialize storage: ");
  // The prefix goes in front of the operation's failure text. For example, a refused id in
  // load_tool_metadata answers "Failed to load tool metadata: Invalid tool id: <reason>".
  return LV_TRY(op(storage), prefix);
}

// Keeps the order of the listing, which for all tools is sketchup, revit, blender, rhino. An empty
// list becomes an empty JSON array.
ojson list_json(const std::vector<ToolMetadata>& list) {
  ojson out = ojson::array();
  for (const auto& m : list) out.push_back(m.to_json());
  return out;
}

}  // namespace

Result<CreateToolRequest> CreateToolRequest::from_json(const json& v) {
  RecordReader r(v, "struct CreateToolRequest", 3);
  CreateToolRequest q;
  q.name = LV_TRY(r.req<std::string>("name"));
  q.software_type = LV_TRY(r.req<std::string>("software_type"));
  q.description = LV_TRY(r.opt<std::string>("description"));
  LV_TRY_VOID(r.finish());
  return q;
}

Result<UpdateToolRequest> UpdateToolRequest::from_json(const json& v) {
  RecordReader r(v, "struct UpdateToolRequest", 4);
  UpdateToolRequest q;
  q.tool_id = LV_TRY(r.req<std::string>("tool_id"));
  q.software_type = LV_TRY(r.req<std::string>("software_type"));
  // An absent name or description stays none, and the stored value is kept. A present one replaces
  // it, even an empty text.
  q.name = LV_TRY(r.opt<std::string>("name"));
  q.description = LV_TRY(r.opt<std::string>("description"));
  LV_TRY_VOID(r.finish());
  return q;
}

Result<ojson> create_tool_metadata(AppHandle& app, const CreateToolRequest& q) {
  return with_storage(app, "Failed to create tool workspace: ", [&](const ToolStorage& s) -> Result<ojson> {
    // No lock is taken: the folder is made under a fresh id that no other command knows yet.
    auto m = LV_TRY(create_tool_folder(s, q.name, q.software_type, q.description));
    return m.to_json();
  });
}

Result<ojson> load_tool_metadata(AppHandle& app, const std::string& software_type, const std::string& tool_id) {
  return with_storage(app, "Failed to load tool metadata: ", [&](const ToolStorage& s) -> Result<ojson> {
    auto m = LV_TRY(read_tool_metadata(s, software_type, tool_id));
    return m.to_json();
  });
}

Result<ojson> load_software_tools(AppHandle& app, const std::string& software_type) {
  return with_storage(app, "Failed to load software tools: ", [&](const ToolStorage& s) -> Result<ojson> {
    auto list = LV_TRY(list_software_tool_metadata(s, software_type));
    return list_json(list);
  });
}

Result<ojson> load_all_tool_metadata(AppHandle& app) {
  return with_storage(app, "Failed to load all tools: ", [&](const ToolStorage& s) -> Result<ojson> {
    auto list = LV_TRY(list_all_tool_metadata(s));
    return list_json(list);
  });
}

Result<ojson> update_tool_metadata(AppHandle& app, const UpdateToolRequest& q) {
  return with_storage(app, "Failed to update tool metadata: ", [&](const ToolStorage& s) -> Result<ojson> {
    // Its read, change and write never fall between another command's write and put-back.
    auto held = hold_tool(app, tool_folder_name(s, q.software_type, q.tool_id));
    // The lock is named by the unchecked folder name, so a refused id or software text is still
    // answered here, inside the lock, by rewrite_tool_metadata.
    auto m = LV_TRY(rewrite_tool_metadata(s, q.software_type, q.tool_id, q.name, q.description));
    return m.to_json();
  });
}

Result<ojson> delete_tool_metadata(AppHandle& app, const std::string& software_type, const std::string& tool_id) {
  return with_storage(app, "Failed to delete tool: ", [&](const ToolStorage& s) -> Result<ojson> {
    // The lock is held until the lambda returns, so the removal never falls between another
    // command's write and its put-back. A folder that is already gone still answers null.
    auto held = hold_tool(app, tool_folder_name(s, software_type, tool_id));
    LV_TRY_VOID(remove_tool_folder(s, software_type, tool_id));
    return ojson(nullptr);
  });
}

Result<ojson> save_tool_code_new(AppHandle& app, const std::string& software_type, const std::string& tool_id,
                                 const std::string& code) {
  return with_storage(app, "Failed to save tool code: ", [&](const ToolStorage& s) -> Result<ojson> {
    // tool_folder_name gives the same name that tool_folder_path answers, so this finds the very
    // lock that save_tool and the other writers of this tool take.
    auto held = hold_tool(app, tool_folder_name(s, software_type, tool_id));
    auto file = LV_TRY(write_tool_code(s, software_type, tool_id, code));
    // Answers the written file's path, "tool.<ext>" by the lower-cased software text. For example,
    // "Revit" gives tool.py.
    return ojson(path_text(file));
  });
}

Result<ojson> load_tool_code_new(AppHandle& app, const std::string& software_type, const std::string& tool_id) {
  return with_storage(app, "Failed to load tool code: ", [&](const ToolStorage& s) -> Result<ojson> {
    // No lock is taken: writers replace the file whole, so this read finds the old code or the
    // new.
    auto code = LV_TRY(read_tool_code(s, software_type, tool_id));
    return ojson(code);
  });
}

Result<ojson> migrate_existing_tool(AppHandle& app, const std::string& old_workspace_id,
                                    const std::string& software_type) {
  return with_storage(app, "Failed to migrate tool: ", [&](const ToolStorage& s) -> Result<ojson> {
    // No lock is taken. The answer is the id under which the folder now lies in its software
    // folder.
    auto id = LV_TRY(migrate_workspace_folder(s, old_workspace_id, software_type));
    return ojson(id);
  });
}

}  // namespace lumivane

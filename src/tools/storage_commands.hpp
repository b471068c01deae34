/*
 * Declares the commands the pages call and the two request records parsed from their JSON. Each
 * command answers JSON, or a failure text that carries the command's own prefix.
 */
#pragma once
// The tool storage at the pages' disposal, one storage operation per command. The software
// type is plain text here: any name is handed on (after the path-component check).
#include <optional>
#include <string>

#include "core/json_record.hpp"
#include "core/result.hpp"

namespace lumivane {

class AppHandle;

// Creation input. The software text is handed on as received and is lower-cased only where it
// becomes the folder name.
struct CreateToolRequest {
  std::string name;
  std::string software_type;
  std::optional<std::string> description;
  static Result<CreateToolRequest> from_json(const json& v);
};

struct UpdateToolRequest {
  std::string tool_id;
  std::string software_type;
  // None keeps the stored value. A present value replaces it, an empty text included.
  std::optional<std::string> name;
  std::optional<std::string> description;
  static Result<UpdateToolRequest> from_json(const json& v);
};

// Each answers JSON: a record object, an array of records, a path or code as a string, the new id,
// or null after a delete.
Result<ojson> create_tool_metadata(AppHandle& app, const CreateToolRequest& request);
Result<ojson> load_tool_metadata(AppHandle& app, const std::string& software_type, const std::string& tool_id);
Result<ojson> load_software_tools(AppHandle& app, const std::string& software_type);
Result<ojson> load_all_tool_metadata(AppHandle& app);
Result<ojson> update_tool_metadata(AppHandle& app, const UpdateToolRequest& request);
Result<ojson> delete_tool_metadata(AppHandle& app, const std::string& software_type, const std::string& tool_id);
Result<ojson> save_tool_code_new(AppHandle& app, const std::string& software_type, const std::string& tool_id,
                                 const std::string& code);
Result<ojson> load_tool_code_new(AppHandle& app, const std::string& software_type, const std::string& tool_id);
Result<ojson> migrate_existing_tool(AppHandle& app, const std::string& old_workspace_id,
                                    const std::string& software_type);

}  // namespace lumivane

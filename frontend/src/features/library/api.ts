// The tool library's calls to the back-end.
import { invoke } from "../../lib/bridge";
import type { CloneToolRequest } from "../../lib/commands";

// Copies a library tool into the user's tools.
export function cloneLibraryTool(request: CloneToolRequest): Promise<null> {
  return invoke("clone_library_tool", { request });
}

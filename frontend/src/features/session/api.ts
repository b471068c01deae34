// The session view's own calls to the back-end: the Claude Code runs, the byok sign-in check,
// the tool file a run wrote and the image picker.
import { invoke } from "../../lib/bridge";
import type { FileFilter, RunArgs } from "../../lib/commands";
import type { SoftwareType, WorkspaceToolFile } from "../../lib/types";
import type { RunCommand } from "./prompts";

export type RunCommandName = RunCommand | "continue_claude_with_mode_switch";

// Starts a Claude Code run; its output arrives as events.
export function runClaude(command: RunCommandName, args: RunArgs): Promise<null> {
  return invoke(command, args);
}

export function checkClaudeAuthenticated(): Promise<boolean> {
  return invoke("check_claude_authenticated", {});
}

export function readWorkspaceTool(workspaceId: string, softwareType: SoftwareType): Promise<WorkspaceToolFile> {
  return invoke("read_workspace_tool", { workspaceId, softwareType });
}

// The chosen files' paths (one path or a list), or null when the dialog was cancelled.
export function pickFiles(filters: FileFilter[]): Promise<string[] | string | null> {
  return invoke("plugin:dialog|open", { multiple: true, filters });
}

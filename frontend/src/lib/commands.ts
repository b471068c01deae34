// Every command the pages call, by name: the argument object it takes and the answer it gives.
// `invoke` (bridge.ts) accepts only these names, with these arguments. The program's own
// commands are also in src/commands/commands.json, the contract with the back-end: commands.test.ts
// checks these types against its keys and answers, and the back-end's dispatch test checks its
// command table and the keys its handlers read against it, so a command or key renamed or dropped
// on one side fails. "plugin:<service>|<op>" names are the desktop shell's services.
import type {
  AnalyticsState,
  AuthMode,
  AuthTokens,
  AuthUser,
  ClaudeInstallation,
  GeneratedTool,
  SoftwareType,
  ToolMetadata,
  ToolVersion,
  WorkspaceToolFile,
} from "./types";

// A command without arguments takes an empty object (or none).
export type NoArgs = Record<string, never>;

interface CommandSpec<Args, Answer> {
  readonly args: Args;
  readonly answer: Answer;
}

// Carries a command's two types; the value itself is only used for its keys.
function command<Args extends object = NoArgs, Answer = null>(): CommandSpec<Args, Answer> {
  return {} as CommandSpec<Args, Answer>;
}

// The arguments of a Claude Code run; the token is left out in byok mode.
export interface RunArgs {
  workspaceId: string;
  projectPath: string;
  prompt: string;
  accessToken?: string;
}

export interface LogRecord {
  level: "info" | "warn" | "error";
  category: string;
  message: string;
  details?: unknown;
}

// A library tool to copy into the user's tools (member names as the back-end reads them).
export interface CloneToolRequest {
  toolId: string | null;
  toolName: string;
  softwareType: string;
  folder: string;
  description: string;
  dependencies: string[] | null;
}

// An empty name or description is left out: the back-end then keeps the old one.
export interface UpdateToolRequest {
  tool_id: string;
  software_type: string;
  name?: string;
  description?: string;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

interface DialogText {
  message: string;
  title: string;
  kind: "info" | "warning" | "error";
}

export const COMMANDS = {
  // ---- shell ----
  log_to_terminal: command<{ log: LogRecord }>(),

  // ---- tool workspaces ----
  save_tool: command<{ workspaceId: string; tool: GeneratedTool }, string>(),
  load_all_tools: command<NoArgs, Array<[string, GeneratedTool]>>(),
  read_workspace_tool: command<{ workspaceId: string; softwareType: SoftwareType }, WorkspaceToolFile>(),
  duplicate_tool: command<{ sourceToolId: string }, string>(),
  update_tool_metadata: command<{ request: UpdateToolRequest }, ToolMetadata>(),
  delete_tool_metadata: command<{ softwareType: string; toolId: string }>(),
  create_tool_workspace: command<{ softwareType: string }, { id: string }>(),
  get_workspace_path: command<{ workspaceId: string }, string>(),
  open_folder_native: command<{ path: string }>(),
  init_git_repository: command<{ toolId: string }>(),
  save_tool_version: command<{ workspaceId: string; toolId: string; message: string }, string>(),
  get_tool_versions: command<{ toolId: string }, ToolVersion[]>(),
  has_unsaved_changes: command<{ workspaceId: string }, boolean>(),
  rollback_to_version: command<{ workspaceId: string; commitHash: string }>(),
  check_git_initialized: command<{ toolId: string }, boolean>(),
  clone_library_tool: command<{ request: CloneToolRequest }>(),

  // ---- account ----
  start_login: command<NoArgs, string>(),
  handle_auth_callback: command<{ code: string }, AuthTokens>(),
  refresh_access_token: command<{ refreshToken: string }, AuthTokens>(),
  logout: command<NoArgs, string>(),
  decode_user_from_token: command<{ idToken: string }, AuthUser | null>(),
  get_current_auth_mode: command<NoArgs, AuthMode>(),
  set_authentication_mode: command<{ mode: AuthMode }>(),
  update_user_profile: command<{ givenName: string; familyName: string; accessToken: string }, string>(),

  // ---- Claude Code and Git setup ----
  check_claude_installed: command<NoArgs, boolean>(),
  get_claude_binary_path: command<NoArgs, string>(),
  set_claude_binary_path: command<{ path: string }>(),
  list_claude_installations: command<NoArgs, ClaudeInstallation[]>(),
  check_claude_authenticated: command<NoArgs, boolean>(),
  check_git_installed: command<NoArgs, boolean>(),
  install_claude_code: command<{ gitBashPath?: string }, string>(),
  install_portable_git: command<NoArgs, string>(),

  // ---- Claude Code sessions ----
  execute_claude_code: command<RunArgs>(),
  continue_claude_code: command<RunArgs>(),
  continue_claude_with_mode_switch: command<RunArgs>(),
  execute_claude_planning: command<RunArgs>(),
  continue_claude_planning: command<RunArgs>(),

  // ---- app services ----
  get_analytics_state: command<NoArgs, AnalyticsState>(),
  set_analytics_state: command<{ state: "enabled" | "disabled" }>(),
  set_analytics_consent: command<{ enabled: boolean }>(),
  is_first_run: command<NoArgs, boolean>(),
  send_analytics_event: command<{
    category: string;
    action: string;
    label?: string | null;
    value?: number | null;
    accessToken?: string | null;
  }>(),
  set_api_token: command<{ key: string; value: string }>(),
  get_api_tokens: command<NoArgs, Record<string, string>>(),
  delete_api_token: command<{ key: string }>(),
  open_settings_window: command(),
  check_for_updates: command<NoArgs, string | null>(),
  download_and_install_update: command(),
  restart_app: command(),

  // ---- the shell's services ----
  "plugin:store|load": command<{ path: string }>(),
  "plugin:store|get": command<{ path: string; key: string }, unknown>(),
  "plugin:store|set": command<{ path: string; key: string; value: unknown }>(),
  "plugin:store|save": command<{ path: string }>(),
  "plugin:deep-link|get_current": command<NoArgs, string[] | null>(),
  "plugin:app|version": command<NoArgs, string>(),
  "plugin:os|platform": command<NoArgs, string>(),
  "plugin:dialog|open": command<{ multiple?: boolean; filters?: FileFilter[] }, string[] | string | null>(),
  "plugin:dialog|ask": command<DialogText, boolean>(),
  "plugin:dialog|message": command<DialogText>(),
  "plugin:opener|open_url": command<{ url: string; with?: string }>(),
  "plugin:diagram|draw": command<DiagramAsk, DiagramDrawing>(),
};

// A diagram to lay out: drawn at `scale` device pixels to a CSS pixel; the newest chat
// `entry`'s drawings go first; `again` after an answer "later", with more time; a diagram that
// takes the width of its box (a gantt chart) laid out `width` CSS pixels wide.
export type DiagramAsk = {
  source: string;
  dark?: boolean;
  scale?: number;
  entry?: string;
  again?: boolean;
  width?: number;
};

// A diagram laid out by the shell's diagram process: a PNG picture (base64) of the diagram's
// own `width` x `height` CSS pixels drawn at `scale`; or why it would not give it to a window;
// or "later": not drawn now (its time ran out), which says nothing of the diagram.
export type DiagramDrawing =
  { png: string; width: number; height: number; scale: number } | { refused: string } | { later: string };

export type CommandMap = typeof COMMANDS;
export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]["args"];
export type CommandAnswer<K extends CommandName> = CommandMap[K]["answer"];

// A command without required arguments may be called without its argument object.
export type ArgsParam<K extends CommandName> =
  NoArgs extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

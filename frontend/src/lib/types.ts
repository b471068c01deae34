// Records exchanged with the back-end and kept in the page state. Member names are the wire names.

import type { SoftwareType } from "./software";

export type { SoftwareType };

export type MainView = "mytools" | "generate" | "library";

export type AnalyticsState = "enabled" | "disabled" | "unset";

export type AuthMode = "managed" | "byok";

export interface GeneratedTool {
  id: string;
  name: string;
  softwareType: SoftwareType;
  code: string;
  createdAt: number;
  version: number;
  enabled?: boolean;
  description: string | null;
}

// A tool as the pages keep it: the back-end's record plus the id of its folder.
export interface ToolEntry extends GeneratedTool {
  workspaceId?: string;
}

// A tool's record as the back-end keeps it in the tool's folder (metadata.json).
export interface ToolMetadata {
  id: string;
  name: string;
  description: string | null;
  software_type: string;
  created_at: string;
  updated_at: string;
}

export interface ToolVersion {
  commitHash: string;
  message: string;
  timestamp: number;
  versionNumber: number;
}

export interface WorkspaceToolFile {
  code: string;
  name: string;
  description: string;
  filename: string;
}

// A Claude Code installation that the back-end found.
export interface ClaudeInstallation {
  path: string;
  version: string | null;
  source: string;
  installation_type: string;
}

export interface AuthTokens {
  access_token: string;
  refresh_token?: string | null;
  id_token?: string | null;
  expires_in?: number;
}

export interface AuthUser {
  id: string;
  email: string;
  name: string | null;
}

export interface TokenUsage {
  input: number;
  output: number;
  cacheWrite?: number;
  cacheRead?: number;
  totalCost?: number;
}

export type ContentBlock =
  { type: "text"; text: string } | { type: "tool_use"; name: string; input: unknown; id: string; output?: string };

// A stretch of a text: from its first UTF-16 unit to before its last.
export type TextSpan = readonly [from: number, to: number];

// One entry of the session view's chat: text for chat entries, content blocks for what the
// stream folding produces. The user's and Claude Code's entries are Markdown. The program's
// own notices ("system") are text, shown as written with whatever outside text they carry
// (an error line, a service's message, a tool's name), each of which `outside` marks so that
// it is drawn apart from the sentence around it (lib/noticeText.ts); one written in Markdown
// by the program itself, with no outside text in it, says so with `markdown`.
export interface ChatMessage {
  id: string;
  role: "user" | "assistant" | "system";
  content: string | ContentBlock[];
  timestamp: number;
  imagePaths?: string[];
  tokenUsage?: TokenUsage;
  markdown?: true;
  outside?: readonly TextSpan[];
}

// One "claude:stream" payload, tagged by `type`.
export interface ClaudeStreamMessage {
  type: string;
  [member: string]: unknown;
}

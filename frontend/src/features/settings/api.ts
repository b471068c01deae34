// The settings page's own calls to the back-end (the update and the Claude Code path it shares
// with the main window are in lib/api.ts).
import { invoke } from "../../lib/bridge";
import type { AnalyticsState, AuthMode, ClaudeInstallation } from "../../lib/types";

export function listClaudeInstallations(): Promise<ClaudeInstallation[]> {
  return invoke("list_claude_installations", {});
}

export function saveClaudeBinaryPath(path: string): Promise<null> {
  return invoke("set_claude_binary_path", { path });
}

export function loadAnalyticsState(): Promise<AnalyticsState> {
  return invoke("get_analytics_state", {});
}

export function saveAnalyticsState(state: "enabled" | "disabled"): Promise<null> {
  return invoke("set_analytics_state", { state });
}

export function loadAuthMode(): Promise<AuthMode> {
  return invoke("get_current_auth_mode", {});
}

// The stored API tokens by name.
export function loadApiTokens(): Promise<Record<string, string>> {
  return invoke("get_api_tokens", {});
}

export function saveApiToken(key: string, value: string): Promise<null> {
  return invoke("set_api_token", { key, value });
}

export function deleteApiToken(key: string): Promise<null> {
  return invoke("delete_api_token", { key });
}

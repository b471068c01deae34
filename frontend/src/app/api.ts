// The app shell's own calls to the back-end: the settings window, the installation of Claude
// Code (and Git where the platform needs it) at start, and the links the program started with.
import { invoke } from "../lib/bridge";

export function openSettingsWindow(): Promise<null> {
  return invoke("open_settings_window", {});
}

export function checkGitInstalled(): Promise<boolean> {
  return invoke("check_git_installed", {});
}

// The installed Git's bash.
export function installPortableGit(): Promise<string> {
  return invoke("install_portable_git", {});
}

export function checkClaudeInstalled(): Promise<boolean> {
  return invoke("check_claude_installed", {});
}

// The installer's report.
export function installClaudeCode(gitBashPath?: string): Promise<string> {
  return invoke("install_claude_code", gitBashPath === undefined ? {} : { gitBashPath });
}

// The "lumivane://" links the program was started with, or null.
export function startLinks(): Promise<string[] | null> {
  return invoke("plugin:deep-link|get_current", {});
}

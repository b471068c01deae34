// The back-end calls that several features (or the app shell and a feature) make: each
// feature's own calls live in its api.ts, these here.
import { invoke } from "./bridge";

// The program's version and the platform it runs on, as the shell reports them.
export function appVersion(): Promise<string> {
  return invoke("plugin:app|version", {});
}

export function platformName(): Promise<string> {
  return invoke("plugin:os|platform", {});
}

// Shows a folder in the system's file manager.
export function showFolder(path: string): Promise<null> {
  return invoke("open_folder_native", { path });
}

// The Claude Code program in use; rejects when none is found.
export function claudeBinaryPath(): Promise<string> {
  return invoke("get_claude_binary_path", {});
}

// The newer version on offer, or null when this one is the newest.
export function findUpdate(): Promise<string | null> {
  return invoke("check_for_updates", {});
}

export function downloadAndInstallUpdate(): Promise<null> {
  return invoke("download_and_install_update", {});
}

export function restartApp(): Promise<null> {
  return invoke("restart_app", {});
}

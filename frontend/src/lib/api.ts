// The back-end calls that several features (or the app shell and a feature) make: each
// feature's own calls live in its api.ts, these here.
import { invoke } from "./bridge";

// The program's version and the platform it runs on, as the shell reports them. Neither changes
// while the page runs: they are asked once, and asked again only after a failure.
export interface ClientInfo {
  version: string;
  platform: string;
}

const known: ClientInfo = { version: "", platform: "" };
let asking: Promise<ClientInfo> | null = null;

export function readClientInfo(): Promise<ClientInfo> {
  if (!asking) {
    const version = invoke("plugin:app|version", {}).then((v) => void (known.version = v));
    const platform = invoke("plugin:os|platform", {}).then((p) => void (known.platform = p));
    const both = Promise.all([version, platform]).then(() => ({ ...known }));
    asking = both;
    both.catch(() => {
      if (asking === both) asking = null;
    });
  }
  return asking;
}

// What is known so far: empty texts until the shell has answered (usage events go out without
// waiting for it).
export function knownClientInfo(): ClientInfo {
  void readClientInfo().catch(() => {});
  return { ...known };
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

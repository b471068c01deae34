import { invoke } from "./bridge";

// Opens an address in the system browser (or the program named by `withApp`), never in the window.
export function openUrl(url: string, withApp?: string): Promise<void> {
  return invoke("plugin:opener|open_url", { url, with: withApp }).then(() => {});
}

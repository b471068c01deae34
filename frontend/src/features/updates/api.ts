// The update check's own calls to the back-end: the shell's question and message dialogs.
import { invoke } from "../../lib/bridge";

// True when the user answers yes.
export function ask(message: string, title: string): Promise<boolean> {
  return invoke("plugin:dialog|ask", { message, title, kind: "info" });
}

export function showError(message: string, title: string): Promise<null> {
  return invoke("plugin:dialog|message", { message, title, kind: "error" });
}

import { useStore } from "../lib/store";
import { readAuthTokens } from "../lib/webStorage";

// Whether web storage holds a sign-in to restore; an unreadable record counts as none, as it does
// for the start-up check.
export function hasStoredSignIn(): boolean {
  try {
    return readAuthTokens() !== null;
  } catch {
    return false;
  }
}

// A returning user's first screen is the tool list. It is asked for before the page draws
// anything (main.tsx), so that the back-end reads the tools while the page starts and checks the
// sign-in, rather than once the list's view is drawn after all that; the view takes this answer
// instead of asking again. AppRoot lets go of it when the first screen turns out to be another.
export function askFirstScreenAhead(): void {
  if (hasStoredSignIn()) useStore.getState().askToolsAhead();
}

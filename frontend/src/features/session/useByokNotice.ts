import { useEffect, useState } from "react";
import { errorText } from "../../lib/bridge";
import { pageLogger } from "../../lib/pageLogger";
import { useStore } from "../../lib/store";
import type { AuthMode } from "../../lib/types";
import { checkClaudeAuthenticated } from "./api";
import { chat } from "./chatMessage";
import { BYOK_SETUP_NOTICE } from "./prompts";

const BYOK_NOTICE_PREFIX = "byok-setup-";

// The chat of the open tool already tells how to sign Claude Code in.
function hasByokNotice(): boolean {
  return useStore.getState().messages.some((m) => m.id.startsWith(BYOK_NOTICE_PREFIX));
}

// In byok mode Claude Code runs on the user's own sign-in: say how to make one when there is
// none, once in a tool's chat (coming back to this view must not say it again; another
// tool's chat starts empty and is told again).
export function useByokNotice(softwareChosen: boolean, activeWorkspaceId: string | null) {
  // The access mode as the back-end answers it after this view opened. The store's value may be
  // older: the settings window changes the mode in a page of its own.
  const [knownMode, setKnownMode] = useState<AuthMode | null>(null);
  useEffect(() => {
    let live = true;
    // Every later change comes from the back-end's answer too (the mode read or set).
    const unsubscribe = useStore.subscribe((s, prev) => {
      if (s.authMode !== prev.authMode) setKnownMode(s.authMode);
    });
    void useStore
      .getState()
      .getAuthMode()
      .then((mode) => {
        if (live) setKnownMode(mode);
      });
    return () => {
      live = false;
      unsubscribe();
    };
  }, []);

  useEffect(() => {
    if (!softwareChosen || knownMode !== "byok" || hasByokNotice()) return;
    let live = true;
    checkClaudeAuthenticated()
      .then((ok) => {
        if (live && ok === false && !hasByokNotice())
          useStore.getState().addMessage({ ...chat("system", BYOK_SETUP_NOTICE, BYOK_NOTICE_PREFIX), markdown: true });
      })
      .catch((error: unknown) => pageLogger.error("BYOK CHECK", `Failed to check Claude auth: ${errorText(error)}`));
    return () => {
      live = false;
    };
  }, [knownMode, softwareChosen, activeWorkspaceId]);
}

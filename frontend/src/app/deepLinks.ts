import { reportSignInFailure } from "../features/auth/signInFailure";
import { hasSessionDraft, keepPreparedRequest } from "../features/session/sessionDraft";
import { newMessageId } from "../features/session/messageIds";
import { runStream } from "../features/session/runStream";
import { errorText } from "../lib/bridge";
import { entryText, joinNotices, nameInNotice, notice, ownWords } from "../lib/noticeText";
import { pageLogger } from "../lib/pageLogger";
import { useStore } from "../lib/store";

// What the log shows of a link: its query values, its fragment and any user info may hold a
// credential (an authorization code), so only the keys remain; control characters are
// escaped so that one link is one log line.
export function redactLink(link: string): string {
  const hash = link.indexOf("#");
  const beforeHash = hash < 0 ? link : link.slice(0, hash);
  const q = beforeHash.indexOf("?");
  let out = (q < 0 ? beforeHash : beforeHash.slice(0, q)).replace(/^([a-z][a-z0-9+.-]*:\/\/)[^/]*@/i, "$1<redacted>@");
  if (q >= 0) {
    const pieces = beforeHash.slice(q + 1).split("&");
    // A piece without "=" may itself be the secret.
    out += `?${pieces.map((p) => (p === "" ? p : p.includes("=") ? `${p.slice(0, p.indexOf("=") + 1)}<redacted>` : "<redacted>")).join("&")}`;
  }
  if (hash >= 0) out += hash + 1 < link.length ? "#<redacted>" : "#";
  // eslint-disable-next-line no-control-regex
  return out.replace(/[\\\u0000-\u001f\u007f-\u009f\u2028\u2029]/g, (c) => {
    if (c === "\\") return "\\\\";
    const code = c.charCodeAt(0).toString(16);
    return c < "\u0080" ? `\\x${code.padStart(2, "0")}` : `\\u{${code}}`;
  });
}

function withoutLeadingSlashes(path: string): string {
  return path.replace(/^\/+/, "");
}

// "lumivane://auth/callback?code=..." finishes a sign-in; "lumivane://error?tool=..&error=.."
// opens the tool in the session view with a prepared request that the user reviews and sends.
// Each link is handled on its own: one that fails does not stop the others.
export async function routeDeepLinks(urls: readonly string[]): Promise<void> {
  for (const text of urls) {
    try {
      const url = new URL(text);
      const path = withoutLeadingSlashes(url.pathname);
      // A link written without a host ("lumivane:error?...", "lumivane:///error?...") is its
      // target as a whole: "lumivane:///error/x" names no target we know.
      const target = url.host || path;
      if (target === "auth") await routeAuth(url, path);
      else if (target === "error") await routeError(url);
    } catch (error) {
      pageLogger.error("DEEP LINK", `Failed to parse URL: ${errorText(error)}`);
    }
  }
}

async function routeAuth(url: URL, path: string): Promise<void> {
  const code = url.searchParams.get("code");
  if ((path !== "callback" && path !== "auth/callback") || !code) return;
  pageLogger.info("AUTH", "Received auth callback with code");
  const signedOut = !useStore.getState().isAuthenticated;
  try {
    await useStore.getState().handleAuthCallback(code);
    pageLogger.info("AUTH", "Successfully authenticated");
  } catch (error) {
    pageLogger.error("AUTH", `Authentication failed: ${errorText(error)}`);
    // The sign-in screen shows why, and the user can start a new sign-in. Only a sign-in made
    // from that screen is its business: a failed link while signed in must not turn up there
    // after a later sign-out.
    if (signedOut && !useStore.getState().isAuthenticated) reportSignInFailure(errorText(error));
  }
}

async function routeError(url: URL): Promise<void> {
  const id = url.searchParams.get("tool");
  const report = url.searchParams.get("error");
  if (!id || !report) return;
  const request = `Fix this error:\n\n${report}`;
  const s = useStore.getState();
  const isOpen = s.activeWorkspaceId === id || s.currentTool?.workspaceId === id;
  // Claude Code works in the chat that is open (whichever view is shown): that chat is never
  // emptied.
  const runInOpenChat = runStream.running && runStream.owner?.workspaceId === s.activeWorkspaceId;
  if (isOpen && (s.currentView === "generate" || runInOpenChat)) {
    if (s.currentView !== "generate") s.setCurrentView("generate");
    s.setPrefillInput(request);
    return;
  }
  // Opening another tool empties the chat that is open: never while Claude Code works in it,
  // and never over a message the user has typed and not sent. The request waits for its tool.
  if (runInOpenChat || hasSessionDraft()) {
    await keepForItsTool(id, request, runInOpenChat);
    return;
  }
  s.clearMessages();
  await s.loadAllTools();
  const tool = useStore.getState().savedTools.find((t) => t.id === id || t.workspaceId === id);
  if (tool) s.startToolEdit(tool);
  else s.setActiveWorkspaceId(id);
  s.setCurrentView("generate");
  s.setPrefillInput(request);
}

// Keeps the request until its tool is opened, and says so in the chat that is open. A report
// for a tool that does not exist would wait for ever, and every such link would add a notice:
// it is logged and dropped.
async function keepForItsTool(id: string, request: string, running: boolean): Promise<void> {
  const find = () => useStore.getState().savedTools.find((t) => t.id === id || t.workspaceId === id);
  let tool = find();
  if (!tool) {
    await useStore.getState().loadAllTools();
    tool = find();
  }
  if (!tool) {
    pageLogger.warn("DEEP LINK", `Error report dropped: no tool has the id ${JSON.stringify(id.slice(0, 200))}`);
    return;
  }
  keepPreparedRequest(tool.workspaceId ?? id, request);
  // The name is the tool's (written by Claude Code or the user).
  const name = nameInNotice(tool.name || id);
  const why = running ? "Claude Code is still working in this chat" : "This chat holds your unsent message";
  pageLogger.info("DEEP LINK", `Error report kept for its tool: ${why.toLowerCase()}`);
  const { id: entryId, timestamp } = newMessageId("error-report-");
  const s = useStore.getState();
  s.addMessage({
    id: entryId,
    role: "system",
    ...entryText(
      joinNotices(
        [
          notice`🔗 An error report for "${name}" came in. ${ownWords(why)}, so "${name}" was not opened:`,
          ownWords("open it from My Tools when you are ready, and the request to fix the error will be in its input."),
        ],
        " ",
      ),
    ),
    timestamp,
  });
  if (s.currentView !== "generate") s.setCurrentView("generate");
}

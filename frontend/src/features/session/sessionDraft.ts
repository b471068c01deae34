// What the user has typed into the session view's input and not sent yet. The text lives in
// the view; this mirror lets an outside request (an error link) see that it would be lost.
let draft = "";

export function setSessionDraft(text: string): void {
  draft = text;
}

// True when the open chat holds an unsent message.
export function hasSessionDraft(): boolean {
  return draft.trim() !== "";
}

// A prepared request for the input: an empty input takes it, a draft is kept with the request
// below it (once, however often the same request comes).
export function withPreparedRequest(current: string, request: string): string {
  if (current.trim() === "") return request;
  if (current.includes(request)) return current;
  return `${current.replace(/\s+$/, "")}\n\n${request}`;
}

// Fix requests of error links for tools that could not be opened when the link came (the open
// chat had a Claude Code run going on, or an unsent message), by the tool's folder id. Each
// waits for its tool to be opened.
const keptRequests = new Map<string, string>();

export function keepPreparedRequest(workspaceId: string, request: string): void {
  keptRequests.set(workspaceId, withPreparedRequest(keptRequests.get(workspaceId) ?? "", request));
}

// The request kept for a tool, handed over once.
export function takePreparedRequest(workspaceId: string): string | null {
  const request = keptRequests.get(workspaceId) ?? null;
  keptRequests.delete(workspaceId);
  return request;
}

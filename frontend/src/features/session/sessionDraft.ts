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

import { LruCache } from "./lruCache";

// The drawn form (HTML) of chat entries that were fully rendered once, so that an entry
// scrolled back into view looks right at once, for the price of parsing its HTML.
// Least recently used entries go first once the total size passes the limit.
export class SnapshotCache extends LruCache<string> {
  constructor(maxChars: number) {
    super(maxChars, (key, html) => key.length + html.length);
  }
}

// What an entry looks like depends on its text, on whether it sits on the primary colour
// (the user's own messages) and on the colour scheme (diagrams are drawn in it).
export const snapshotKey = (content: string, inverted: boolean, dark: boolean) =>
  `${inverted ? "i" : "-"}${dark ? "d" : "l"}${content}`;

// Shared by every chat list of the window: the chat is left and opened again often. About
// 8 million characters (16 MB) hold a few thousand entries with code.
export const snapshots = new SnapshotCache(8_000_000);

// The drawn form (HTML) of chat entries that were fully rendered once, so that an entry
// scrolled back into view looks right at once, for the price of parsing its HTML.
// Least recently used entries go first once the total size passes the limit.
export class SnapshotCache {
  private readonly entries = new Map<string, string>();
  private size = 0;

  constructor(private readonly maxChars: number) {}

  get(key: string): string | undefined {
    const html = this.entries.get(key);
    if (html !== undefined) {
      this.entries.delete(key);
      this.entries.set(key, html);
    }
    return html;
  }

  set(key: string, html: string): void {
    this.delete(key);
    if (key.length + html.length > this.maxChars) return;
    this.entries.set(key, html);
    this.size += key.length + html.length;
    while (this.size > this.maxChars) this.delete(this.entries.keys().next().value!);
  }

  private delete(key: string) {
    const html = this.entries.get(key);
    if (html === undefined) return;
    this.entries.delete(key);
    this.size -= key.length + html.length;
  }
}

// What an entry looks like depends on its text, on whether it sits on the primary colour
// (the user's own messages) and on the colour scheme (diagrams are drawn in it).
export const snapshotKey = (content: string, inverted: boolean, dark: boolean) =>
  `${inverted ? "i" : "-"}${dark ? "d" : "l"}${content}`;

// Shared by every chat list of the window: the chat is left and opened again often. About
// 8 million characters (16 MB) hold a few thousand entries with code.
export const snapshots = new SnapshotCache(8_000_000);

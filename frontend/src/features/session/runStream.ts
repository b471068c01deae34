// The one home of a Claude Code run's stream: the messages received so far, whom the run
// belongs to, and what it reported about the tool.
//
// The buffer only grows by appending (a new run starts a new one), so a message costs the
// same whatever the run's length, and readers that fold the stream can fold just what is
// new. Readers are told at most once per frame: a run can send thousands of messages a
// second, and the chat only needs to draw what is there when the screen is painted.
import { joinNotices, notice, ownWords, entryText } from "../../lib/noticeText";
import { useStore } from "../../lib/store";
import type { ChatMessage, ClaudeStreamMessage, SoftwareType, ToolEntry } from "../../lib/types";
import { newMessageId } from "./messageIds";
import type { RunMode } from "./prompts";
import type { CapturedMetadata } from "./runOutcome";

// The tool and workspace a run was started for; its end, save and notices go there.
export interface RunOwner {
  workspaceId: string | null;
  software: SoftwareType;
  tool: ToolEntry | null;
  mode: RunMode;
  // The Claude Code session the run works in, once known.
  sessionId?: string | null;
}

// What the chat reads: the first `length` messages of `items` (an array that only ever
// grows; an emptied stream is a new array) and the buffer's generation, which changes
// whenever the buffer starts afresh.
export interface RunStreamSnapshot {
  readonly items: readonly ClaudeStreamMessage[];
  readonly length: number;
  readonly generation: number;
}

// What the chat column needs of a stream: React's external-store pair.
export interface StreamSource {
  subscribe(listener: () => void): () => void;
  getSnapshot(): RunStreamSnapshot;
}

const HIDDEN: RunStreamSnapshot = { items: [], length: 0, generation: -1 };

// A fallback for windows that are not painted (rAF is held back while hidden).
const LATEST_NOTIFY_MS = 100;

export class RunStream implements StreamSource {
  private items: ClaudeStreamMessage[] = [];
  private generation = 0;
  private snapshot: RunStreamSnapshot = { items: this.items, length: 0, generation: 0 };
  private readonly listeners = new Set<() => void>();
  private frame: number | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  // Whether the chat that is open belongs to the run (another tool's chat shows nothing of it).
  private shown = true;

  owner: RunOwner | null = null;
  running = false;
  metadata: CapturedMetadata | null = null;
  conclusion: string | null = null;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): RunStreamSnapshot => this.snapshot;

  // The whole buffer as it is now, for the handlers (they must see every message at once).
  messages(): readonly ClaudeStreamMessage[] {
    return this.items;
  }

  append(message: ClaudeStreamMessage): void {
    this.items.push(message);
    this.schedule();
  }

  // A new run, or the end of one whose buffer is no longer needed.
  clear(): void {
    this.items = [];
    this.generation += 1;
    this.conclusion = null;
    this.metadata = null;
    this.schedule();
  }

  // No run at all (the page's start).
  reset(): void {
    this.clear();
    this.owner = null;
    this.running = false;
    this.shown = true;
    this.publish();
  }

  begin(owner: RunOwner, shown: boolean): void {
    this.clear();
    this.owner = owner;
    this.running = true;
    this.shown = shown;
  }

  setShown(shown: boolean): void {
    if (shown === this.shown) return;
    this.shown = shown;
    this.schedule();
  }

  private schedule(): void {
    if (this.frame !== null || this.timer !== null) return;
    const fire = () => this.publish();
    if (typeof requestAnimationFrame === "function") this.frame = requestAnimationFrame(fire);
    this.timer = setTimeout(fire, LATEST_NOTIFY_MS);
  }

  // Tells the readers now (tests, and a run's end, which must see the last state drawn).
  publish(): void {
    if (this.frame !== null && typeof cancelAnimationFrame === "function") cancelAnimationFrame(this.frame);
    if (this.timer !== null) clearTimeout(this.timer);
    this.frame = null;
    this.timer = null;
    const next = this.shown ? { items: this.items, length: this.items.length, generation: this.generation } : HIDDEN;
    const prev = this.snapshot;
    if (next.items === prev.items && next.length === prev.length && next.generation === prev.generation) return;
    this.snapshot = next;
    for (const listener of [...this.listeners]) listener();
  }
}

// The main window's one run stream.
export const runStream = new RunStream();

// How many lines of one group of standard-error lines the chat shows (and the log keeps);
// the rest are counted.
export const ERROR_LINES_SHOWN = 50;

// Consecutive standard-error lines of a run, shown as one chat entry that grows at most once
// per frame. A flood of thousands of lines then costs a few updates of one bounded entry,
// not one entry (and one copy of the whole chat) per line.
export class ErrorLines {
  private group: { id: string; timestamp: number; lines: string[]; omitted: number; shown: boolean } | null = null;
  private dirty = false;
  private timer: ReturnType<typeof setTimeout> | null = null;

  // Adds a line; answers whether it is one of the lines shown (and so worth logging).
  add(line: string, visible: boolean): boolean {
    if (!visible) return true;
    const messages = useStore.getState().messages;
    // Something else came into the chat since the group was shown: a new group starts.
    if (this.group?.shown && messages[messages.length - 1]?.id !== this.group.id) this.group = null;
    if (!this.group) {
      const { id, timestamp } = newMessageId();
      this.group = { id, timestamp, lines: [], omitted: 0, shown: false };
    }
    const kept = this.group.lines.length < ERROR_LINES_SHOWN;
    if (kept) this.group.lines.push(line);
    else this.group.omitted += 1;
    this.dirty = true;
    if (this.timer === null) this.timer = setTimeout(() => this.flush(), 16);
    return kept;
  }

  flush(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const group = this.group;
    if (!group || !this.dirty) return;
    this.dirty = false;
    // Each line is Claude Code's: an outside value in its notice.
    const parts = group.lines.map((l) => notice`Error: ${l}`);
    if (group.omitted > 0) parts.push(ownWords(`… ${group.omitted} more error lines not shown`));
    const entry: ChatMessage = {
      id: group.id,
      role: "system",
      ...entryText(joinNotices(parts, "\n\n")),
      timestamp: group.timestamp,
    };
    if (!group.shown) {
      group.shown = true;
      useStore.getState().addMessage(entry);
      return;
    }
    useStore.setState((s) => {
      const last = s.messages[s.messages.length - 1];
      if (last?.id !== group.id) return {};
      return { messages: [...s.messages.slice(0, -1), entry] };
    });
  }

  reset(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.group = null;
    this.dirty = false;
  }
}

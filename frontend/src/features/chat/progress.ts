import { StreamProcessor, foldStream, type FoldedMessage } from "../../lib/StreamProcessor";
import type { ClaudeStreamMessage } from "../../lib/types";
import type { StreamProgress, TodoItem } from "./types";

// The progress bubble of a run, kept up to date as the stream buffer grows.
//
// Re-folding the whole buffer on every message costs time in proportion to the run's length
// for each message, so a long run slows down quadratically. The buffer only ever grows by
// appending (a new run starts from an empty one), so the tracker keeps one processor and
// folds only the messages it has not seen. Whenever the buffer is not an extension of the
// one seen last, it starts over; what it answers is always what a fresh fold of the whole
// buffer would show.
// A view of a stream that only grows: the first `length` messages of `items`; a stream that
// starts afresh comes with another `generation`.
export interface StreamView {
  readonly items: readonly ClaudeStreamMessage[];
  readonly length: number;
  readonly generation: number;
}

export class ProgressTracker {
  private processor: StreamProcessor;
  private seenItems: readonly ClaudeStreamMessage[] | null = null;
  private seenLength = 0;
  private seenGeneration = Number.NaN;
  private progress: StreamProgress | undefined;

  constructor(private readonly now: () => number = Date.now) {
    this.processor = new StreamProcessor(now);
  }

  // No progress while the buffer is empty or a finished plan is on show; a buffer whose
  // fold has no message yet (only a session id, say) keeps what was shown before.
  update(buffer: readonly ClaudeStreamMessage[], hidden = false): StreamProgress | undefined {
    // A plain array is its own generation unless it extends the one seen last.
    const continues =
      this.seenItems !== null && (buffer === this.seenItems || extends_(buffer, this.seenItems, this.seenLength));
    const generation = continues ? this.seenGeneration : this.seenGeneration + 1 || 0;
    return this.updateView({ items: buffer, length: buffer.length, generation }, hidden);
  }

  updateView(view: StreamView, hidden = false): StreamProgress | undefined {
    if (view.length === 0 || hidden) {
      this.progress = undefined;
      return undefined;
    }
    if (view.generation !== this.seenGeneration || view.length < this.seenLength) {
      this.processor = new StreamProcessor(this.now);
      this.seenLength = 0;
    }
    for (let i = this.seenLength; i < view.length; i++) this.processor.processStreamMessage(view.items[i]);
    this.seenItems = view.items;
    this.seenLength = view.length;
    this.seenGeneration = view.generation;
    const last = this.processor.lastMessage();
    if (last) this.progress = progressOfMessage(last);
    return this.progress;
  }
}

function extends_(
  buffer: readonly ClaudeStreamMessage[],
  prefix: readonly ClaudeStreamMessage[],
  length: number,
): boolean {
  if (length === 0 || buffer.length < length) return false;
  for (let i = 0; i < length; i++) if (buffer[i] !== prefix[i]) return false;
  return true;
}

// The same answer computed the slow way: a fresh processor over the whole buffer.
export function freshProgress(
  buffer: readonly ClaudeStreamMessage[],
  previous: StreamProgress | undefined,
  hidden = false,
): StreamProgress | undefined {
  if (buffer.length === 0 || hidden) return undefined;
  const messages = foldStream(buffer);
  if (messages.length === 0) return previous;
  return progressOfMessage(messages[messages.length - 1]);
}

// What the progress bubble shows of a message: its last non-empty text and its task list.
export function progressOfMessage(message: FoldedMessage): StreamProgress {
  const progress: StreamProgress = {};
  const blocks = message.content;
  for (let i = blocks.length - 1; i >= 0; i--) {
    const block = blocks[i];
    if (progress.thinking === undefined && block.type === "text" && block.text !== "") progress.thinking = block.text;
    if (progress.todos === undefined && block.type === "tool_use" && block.name === "TodoWrite") {
      progress.todos = todosOf(block.input);
    }
    if (progress.thinking !== undefined && progress.todos !== undefined) break;
  }
  return progress;
}

function todosOf(input: unknown): TodoItem[] | undefined {
  if (typeof input !== "object" || input === null) return undefined;
  const todos = (input as { todos?: unknown }).todos;
  return Array.isArray(todos) ? (todos as TodoItem[]) : undefined;
}

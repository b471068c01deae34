import type { ChatMessage, ClaudeStreamMessage, ContentBlock } from "./types";

type ToolUseBlock = Extract<ContentBlock, { type: "tool_use" }>;
type TextBlock = Extract<ContentBlock, { type: "text" }>;

// A chat message as the fold makes it: its body is a list of content blocks.
export interface FoldedMessage extends ChatMessage {
  content: ContentBlock[];
}

function present(value: unknown): boolean {
  return value !== undefined && value !== null;
}

// Turns the stream messages of one run into chat messages made of content blocks: all
// text and tool uses of the run gather in one assistant message, errors become system
// messages of their own as they arrive.
export class StreamProcessor {
  private messages: FoldedMessage[] = [];
  private currentAssistantMessage: FoldedMessage | null = null;
  // Tool uses still waiting for their result, by tool name, each list in registration
  // order: a result goes to the first waiting use of its name. (Results that name no use
  // leave them waiting, so a long run can hold thousands; a search by name stays cheap.)
  private pendingToolUses = new Map<string, { blocks: ToolUseBlock[]; head: number }>();
  // Where the current message's task list sits: a message keeps only the newest one.
  private todoAt = -1;
  private lastStamp = -Infinity;

  constructor(private readonly now: () => number = Date.now) {}

  // Ids are the creation time in milliseconds, moved on by one when several are made in the
  // same millisecond: the pending tool uses are keyed by id and finalising replaces an entry
  // with the same id, so two equal ids would lose a tool use or an error message.
  private stamp(): number {
    const t = this.now();
    this.lastStamp = t > this.lastStamp ? t : this.lastStamp + 1;
    return this.lastStamp;
  }

  private current(): FoldedMessage {
    if (!this.currentAssistantMessage) {
      const t = this.stamp();
      this.currentAssistantMessage = { id: String(t), role: "assistant", content: [], timestamp: t };
      this.todoAt = -1;
    }
    return this.currentAssistantMessage;
  }

  processStreamMessage(message: ClaudeStreamMessage): FoldedMessage | undefined {
    switch (message.type) {
      case "text": {
        const text = message.content;
        if (typeof text !== "string" || text === "") return undefined;
        const target = this.current();
        const last = target.content[target.content.length - 1];
        if (last && last.type === "text") last.text += text;
        else target.content.push({ type: "text", text });
        return target;
      }
      case "tool_use": {
        if (typeof message.name !== "string" || !present(message.parameters)) return undefined;
        const target = this.current();
        if (message.name === "TodoWrite") {
          if (this.todoAt >= 0) target.content.splice(this.todoAt, 1);
          this.todoAt = target.content.length;
        }
        const block: ToolUseBlock = {
          type: "tool_use",
          name: message.name,
          input: message.parameters,
          id: `tool_${this.stamp()}`,
        };
        const waiting = this.pendingToolUses.get(block.name);
        if (waiting) waiting.blocks.push(block);
        else this.pendingToolUses.set(block.name, { blocks: [block], head: 0 });
        target.content.push(block);
        return target;
      }
      case "tool_result": {
        if (!present(message.tool_name) || !present(message.result)) return undefined;
        if (typeof message.tool_name !== "string") return undefined;
        const waiting = this.pendingToolUses.get(message.tool_name);
        if (!waiting || waiting.head >= waiting.blocks.length) return undefined;
        const block = waiting.blocks[waiting.head];
        waiting.blocks[waiting.head++] = undefined as never;
        if (waiting.head === waiting.blocks.length) this.pendingToolUses.delete(block.name);
        block.output = message.result as string;
        return this.currentAssistantMessage ?? undefined;
      }
      case "usage": {
        const target = this.currentAssistantMessage;
        if (!target) return undefined;
        target.tokenUsage = {
          input: (message.input_tokens as number | null | undefined) ?? 0,
          output: (message.output_tokens as number | null | undefined) ?? 0,
          cacheWrite: (message.cache_write_tokens as number | null | undefined) ?? undefined,
          cacheRead: (message.cache_read_tokens as number | null | undefined) ?? undefined,
          totalCost: (message.total_cost as number | null | undefined) ?? undefined,
        };
        return target;
      }
      case "error": {
        const t = this.stamp();
        const text = typeof message.message === "string" && message.message !== "" ? message.message : "Unknown error";
        const entry: FoldedMessage = {
          id: String(t),
          role: "system",
          content: [{ type: "text", text: `Error: ${text}` }],
          timestamp: t,
        };
        this.messages.push(entry);
        return entry;
      }
      default:
        return undefined;
    }
  }

  finalizeCurrentMessage(): void {
    const current = this.currentAssistantMessage;
    if (!current) return;
    const at = this.messages.findIndex((m) => m.id === current.id);
    if (at >= 0) this.messages[at] = current;
    else this.messages.push(current);
    this.currentAssistantMessage = null;
    this.todoAt = -1;
  }

  getMessages(): FoldedMessage[] {
    return this.messages;
  }

  // The message a finalisation would put last, without finalising: the one being built,
  // else the last finished one. Ids are unique, so finalising always appends.
  lastMessage(): FoldedMessage | undefined {
    return this.currentAssistantMessage ?? this.messages[this.messages.length - 1];
  }
}

// A fresh fold of a whole buffer, finalised.
export function foldStream(buffer: readonly ClaudeStreamMessage[], now?: () => number): FoldedMessage[] {
  const processor = new StreamProcessor(now);
  for (const message of buffer) processor.processStreamMessage(message);
  processor.finalizeCurrentMessage();
  return processor.getMessages();
}

// The text of folded messages as one: per message its non-empty text blocks joined by a line
// break, then the non-blank results joined by a blank line. A run's answer is that of its
// assistant entries alone: its error lines have their notice.
export function foldText(messages: readonly FoldedMessage[]): string {
  return messages
    .map((m) =>
      m.content
        .filter((b): b is TextBlock => b.type === "text" && b.text !== "")
        .map((b) => b.text)
        .join("\n"),
    )
    .filter((t) => t.trim() !== "")
    .join("\n\n");
}

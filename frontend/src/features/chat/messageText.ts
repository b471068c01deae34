import type { ChatMessage, ContentBlock } from "../../lib/types";
import { clipForDisplay } from "./renderBudget";

// The text an entry shows: its text blocks, one paragraph each. Entries come from the stream
// and from stored chats: anything else than text shows as no text.
export function textOf(content: ChatMessage["content"]): string {
  if (typeof content === "string") return content;
  if (!Array.isArray(content)) return "";
  return content
    .filter(
      (b): b is Extract<ContentBlock, { type: "text" }> =>
        typeof b === "object" && b !== null && b.type === "text" && typeof b.text === "string",
    )
    .map((b) => b.text)
    .join("\n\n");
}

// The height, in pixels, a chat row is likely to have before it is measured: its text lines
// (of the part a plain drawing shows) and attached images. A close guess keeps the list from
// correcting its scroll position as each row coming into view is measured.
export function estimateRowHeight(message: ChatMessage): number {
  const CHARS_PER_LINE = 70;
  let height = 54; // row and bubble padding, the time below the bubble
  const { shown, hidden } = clipForDisplay(textOf(message.content));
  for (const line of shown.split("\n")) height += 24 * Math.max(1, Math.ceil(line.length / CHARS_PER_LINE));
  if (hidden > 0) height += 48;
  if (message.imagePaths?.length) height += 168;
  return Math.max(height, 78);
}

import type { ChatMessage, ContentBlock } from "../../lib/types";
import { previewParts } from "./MarkdownPreview";
import { clipForDisplay, fitsMarkdownBudget } from "./renderBudget";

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

// The height, in pixels, a chat row is likely to have before it is measured: its text lines,
// code blocks (frame and lines) and attached images. A close guess keeps the list from
// correcting its scroll position as each row coming into view is measured.
export function estimateRowHeight(message: ChatMessage): number {
  const CHARS_PER_LINE = 70;
  let height = 54; // row and bubble padding, the time below the bubble
  const text = textOf(message.content);
  if (!fitsMarkdownBudget(text)) {
    // Drawn as plain text: the part shown, and a note under it when that is not all.
    const { shown, hidden } = clipForDisplay(text);
    for (const line of shown.split("\n")) height += 24 * Math.max(1, Math.ceil(line.length / CHARS_PER_LINE));
    if (hidden > 0) height += 48;
    if (message.imagePaths?.length) height += 168;
    return height;
  }
  const parts = previewParts(text);
  for (const part of parts) {
    if (part.kind === "code") height += 92 + 20 * part.code.split("\n").length;
    else for (const line of part.text.split("\n")) height += 24 * Math.max(1, Math.ceil(line.length / CHARS_PER_LINE));
  }
  height += 16 * Math.max(0, parts.length - 1);
  if (message.imagePaths?.length) height += 168;
  return Math.max(height, 78);
}

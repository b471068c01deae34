import type { ChatMessage, ContentBlock } from "../../lib/types";
import { previewParts } from "./MarkdownPreview";

// The text an entry shows: its text blocks, one paragraph each.
export function textOf(content: ChatMessage["content"]): string {
  if (typeof content === "string") return content;
  return content
    .filter((b): b is Extract<ContentBlock, { type: "text" }> => b.type === "text")
    .map((b) => b.text)
    .join("\n\n");
}

// The height, in pixels, a chat row is likely to have before it is measured: its text lines,
// code blocks (frame and lines) and attached images. A close guess keeps the list from
// correcting its scroll position as each row coming into view is measured.
export function estimateRowHeight(message: ChatMessage): number {
  const CHARS_PER_LINE = 70;
  let height = 54; // row and bubble padding, the time below the bubble
  const parts = previewParts(textOf(message.content));
  for (const part of parts) {
    if (part.kind === "code") height += 92 + 20 * part.code.split("\n").length;
    else for (const line of part.text.split("\n")) height += 24 * Math.max(1, Math.ceil(line.length / CHARS_PER_LINE));
  }
  height += 16 * Math.max(0, parts.length - 1);
  if (message.imagePaths?.length) height += 168;
  return Math.max(height, 78);
}

import type { ChatMessage, ContentBlock } from "../../lib/types";
import { averageCharWidth, drawnHeight } from "./waitingText";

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

// The width of a row's text in a chat list of the given width: the bubble takes at most 80 %
// of the row (inside its padding), less its own padding and border.
export const rowTextWidth = (listWidth: number) => Math.max(120, Math.floor(0.8 * (listWidth - 32)) - 34);

// The height, in pixels, a chat row is likely to have before it is measured: its text as it
// will likely be drawn (see waitingText.ts) and attached images. A close guess keeps the list from correcting its scroll position as each row coming
// into view is measured, and is the height of the row while the render worker has not
// answered. Kept for each entry and width: the list asks again whenever the chat changes.
const estimates = new WeakMap<ChatMessage, { width: number | undefined; height: number }>();
// The plan card's row: its text, narrower than an entry's (the card's and its content's
// padding), and the card's heading and button around it.
const PLAN_CARD_PX = 194;
const planTextWidth = (listWidth: number) => Math.max(120, listWidth - 98);
export const estimatePlanHeight = (plan: string, listWidth?: number) =>
  PLAN_CARD_PX + drawnHeight(plan, listWidth ? planTextWidth(listWidth) : undefined, averageCharWidth());

export function estimateRowHeight(message: ChatMessage, width?: number): number {
  const known = estimates.get(message);
  if (known && known.width === width) return known.height;
  let height = 54; // row and bubble padding, the time below the bubble
  height += drawnHeight(textOf(message.content), width, averageCharWidth());
  if (message.imagePaths?.length) height += 168;
  height = Math.max(height, 78);
  estimates.set(message, { width, height });
  return height;
}

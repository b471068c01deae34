import { useMemo } from "react";
import { Bounded } from "./Bounded";
import { directionBound } from "./textBounds";
import { averageCharWidth, drawnHeight, WAITING_SHOWN_CHARS, WAITING_SHOWN_LINES, waitingForm } from "./waitingText";

// An entry the render worker has not answered yet: its words without Markdown's marks, dimmed
// as the run's progress text is, in a box as tall as its drawing will likely be (see
// waitingText.ts). Only the text's beginning is shown: far more than the box has room for.
export function WaitingText({ text, width }: { text: string; width?: number }) {
  const form = useMemo(() => {
    const charWidth = averageCharWidth();
    let end = Math.min(text.length, WAITING_SHOWN_CHARS);
    if (end < text.length && text.charCodeAt(end - 1) >= 0xd800 && text.charCodeAt(end - 1) <= 0xdbff) end--;
    // No more lines than a tall box shows, and no more changes of writing direction than a
    // drawn text may hold: each is laid out (20,000 of them held the window 400 ms).
    const shown = waitingForm(text.slice(0, end), width, charWidth).text;
    let cut = 0;
    for (let line = 0; line < WAITING_SHOWN_LINES && cut >= 0; line++) cut = shown.indexOf("\n", cut + 1);
    const lines = cut < 0 ? shown : shown.slice(0, cut);
    return { text: lines.slice(0, directionBound(lines).end), height: drawnHeight(text, width, charWidth) };
  }, [text, width]);
  return (
    <div
      className="overflow-hidden whitespace-pre-wrap break-words opacity-70"
      style={{ height: form.height }}
      data-testid="waiting-text"
    >
      <Bounded text={form.text} />
    </div>
  );
}

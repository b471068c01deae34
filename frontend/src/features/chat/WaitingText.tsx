import { useMemo } from "react";
import { Bounded } from "./PlainText";
import { clipForDisplay } from "./renderBudget";
import { averageCharWidth, waitingForm } from "./waitingText";

// An entry the render worker has not answered yet: its words without Markdown's marks, dimmed
// as the run's progress text is, in a box as tall as its drawing will likely be (see
// waitingText.ts). Only the part a plain text would show is read.
export function WaitingText({ text, width }: { text: string; width?: number }) {
  const form = useMemo(() => waitingForm(clipForDisplay(text).shown, width, averageCharWidth()), [text, width]);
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

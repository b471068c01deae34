// A chat entry drawn as plain text: an entry without code whose Markdown would cost the window
// too much (see renderBudget; one with code is drawn in its plain form, plainForm.ts), the
// program's own notices, or an entry whose drawing failed. A long text (or one that changes
// writing direction more often than a drawn text may) is a window over its lines in a box that
// scrolls (TextLines.tsx): all of it is there, only what is in view is laid out.
import { Bounded } from "./Bounded";
import { WINDOWED_TEXT_CHARS } from "./renderBudget";
import { directionBound } from "./textBounds";
import { TextLines } from "./TextLines";

export const isWindowed = (text: string) => text.length > WINDOWED_TEXT_CHARS || directionBound(text).end < text.length;

export function PlainText({ text, className = "" }: { text: string; className?: string }) {
  if (isWindowed(text))
    return (
      <div className={className} data-testid="plain-text" data-windowed="">
        <TextLines text={text} />
      </div>
    );
  // A long word breaks where it would overflow, not at any character: the bubble fits its
  // text, and "anywhere" made the engine weigh every character to find the narrowest it could
  // be (a 20 KB list indented by runs of spaces: 260 ms to lay out, 6 ms with this).
  return (
    <div className={`whitespace-pre-wrap break-words ${className}`} data-testid="plain-text">
      <Bounded text={text} />
    </div>
  );
}

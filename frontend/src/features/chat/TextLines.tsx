// A long plain text (a log, a pasted file, an answer too long to draw as Markdown) as a window
// over its lines, in a box that scrolls: every line is there to be scrolled to, the end of a
// log included, but only the lines in the box and a margin around it are elements. A line
// longer than a piece is drawn in pieces, each wrapped at the box's width; the pieces' heights
// are measured as they are drawn. Copying a selection gives the text it holds, pieces out of
// view included (see textWindows.ts).
import { defaultRangeExtractor, observeElementRect, useVirtualizer, type Range } from "@tanstack/react-virtual";
import { useCallback, useMemo, useRef } from "react";
import { useElementWidth } from "../../lib/useElementWidth";
import { Bounded } from "./Bounded";
import { selectAllIn } from "./copying";
import { TEXT_WINDOW_MAX_PX } from "./renderBudget";
import { boundedString } from "./textBounds";
import { joinedPieces, pieceText, textPieces } from "./textWindows";
import { useKeptSelection } from "./useKeptSelection";
import { averageCharWidth } from "./waitingText";

// Characters of one piece: a line longer than this is drawn in pieces (each is laid out alone),
// and shorter lines are drawn together up to it.
const PIECE_CHARS = 1_000;
// Changes of writing direction one piece may hold: each is a run of its own to the text engine,
// and the window draws some forty pieces (a text of Latin and Hebrew letters in turn, in
// pieces of 1,000 characters, held the window 640 ms).
const TURNS_PER_PIECE = 100;
const LINE_PX = 24;

// The box's size as the virtualizer reads it; a box not laid out (a page without layout: its
// tests) counts as full.
const observeBox: typeof observeElementRect = (instance, report) =>
  observeElementRect(instance, (rect) =>
    report(rect.height > 0 ? rect : { width: rect.width || 600, height: TEXT_WINDOW_MAX_PX }),
  );

const pieceOf = (starts: Uint32Array, at: number) => {
  let low = 0;
  let high = starts.length - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (starts[middle] <= at) low = middle;
    else high = middle - 1;
  }
  return low;
};

export function TextLines({ text, label = "Text" }: { text: string; label?: string }) {
  const box = useRef<HTMLDivElement>(null);
  const host = useRef<HTMLDivElement>(null);
  const starts = useMemo(
    () => joinedPieces(text, textPieces(text, PIECE_CHARS, TURNS_PER_PIECE), PIECE_CHARS, TURNS_PER_PIECE),
    [text],
  );
  // The pieces are placed out of the flow: the widest line, laid out at no height, gives the
  // box the width its text asks for (a bubble fits its text).
  const widest = useMemo(() => {
    let from = 0;
    let to = 0;
    for (let at = 0; at <= text.length;) {
      const end = text.indexOf("\n", at) < 0 ? text.length : text.indexOf("\n", at);
      if (end - at > to - from) [from, to] = [at, Math.min(end, at + PIECE_CHARS)];
      at = end + 1;
    }
    // As drawn (its runs of marks cut), and in a pseudo-element: it is no text of the page's.
    return boundedString(text.slice(from, to));
  }, [text]);
  const width = useElementWidth(box);
  const kept = useKeptSelection(host, text);
  const charWidth = averageCharWidth();
  const estimateSize = useCallback(
    (i: number) => {
      const end = i + 1 < starts.length ? starts[i + 1] : text.length;
      const perLine = Math.max(10, Math.floor((width > 0 ? width - 34 : 560) / charWidth));
      // Each of its lines, wrapped at the box's width.
      let lines = 0;
      for (let at = starts[i]; at < end;) {
        const lineEnd = Math.min(end, (text.indexOf("\n", at) + 1 || end + 1) - 1);
        lines += Math.max(1, Math.ceil((lineEnd - at) / perLine));
        at = lineEnd + 1;
      }
      return Math.max(1, lines) * LINE_PX;
    },
    [starts, text, width, charWidth],
  );
  // The pieces under the selection's ends stay drawn wherever the box is scrolled.
  const rangeExtractor = useCallback(
    (range: Range) => {
      const drawn = defaultRangeExtractor(range);
      const { anchor, focus } = kept.current;
      for (const at of [anchor, focus]) {
        if (at === null) continue;
        const piece = pieceOf(starts, at);
        if (!drawn.includes(piece)) drawn.push(piece);
      }
      return drawn.sort((a, b) => a - b);
    },
    [kept, starts],
  );
  // The virtualizer hands back a changing object whose reads are only made during render here
  // (no memo or hook dependency holds them); the pages are not built with the React Compiler.
  // eslint-disable-next-line react-hooks/incompatible-library -- see above
  const virtualizer = useVirtualizer({
    count: starts.length,
    getScrollElement: () => box.current,
    estimateSize,
    // Pieces beyond the box's edges: a scroll of a few lines finds them drawn.
    overscan: 8,
    // Measured pieces are drawn again once, not one render each.
    useFlushSync: false,
    initialRect: { width: 600, height: TEXT_WINDOW_MAX_PX },
    observeElementRect: observeBox,
    // A piece not laid out keeps its estimate.
    measureElement: (element) =>
      element.getBoundingClientRect().height || estimateSize(Number(element.getAttribute("data-piece"))),
    rangeExtractor,
    // Not the chat list's own attribute: its rows are known by it.
    indexAttribute: "data-piece",
  });
  // Select-all in the box selects the whole text, whichever lines are drawn (and copying then
  // copies all of it).
  return (
    <div
      ref={box}
      className="overflow-y-auto overflow-x-hidden focus-visible:outline-2 focus-visible:outline-primary"
      style={{ maxHeight: TEXT_WINDOW_MAX_PX }}
      tabIndex={0}
      role="region"
      aria-label={label}
      data-text-window={starts.length}
      onKeyDown={(event) => selectAllIn(event, host.current)}
    >
      <div ref={host} className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        <div
          aria-hidden
          className="invisible h-0 overflow-hidden whitespace-pre-wrap break-words before:content-[attr(data-width-of)]"
          data-width-of={widest}
        />
        {virtualizer.getVirtualItems().map((item) => {
          const piece = pieceText(text, starts, item.index);
          // A piece at a line's end holds its line break, as the whole text would.
          const end = item.index + 1 < starts.length ? starts[item.index + 1] : text.length;
          const drawn = text[end - 1] === "\n" ? `${piece}\n` : piece;
          return (
            <div
              key={item.index}
              data-piece={item.index}
              data-at={starts[item.index]}
              ref={virtualizer.measureElement}
              className="absolute left-0 top-0 w-full whitespace-pre-wrap break-words"
              style={{ transform: `translateY(${item.start}px)` }}
            >
              {drawn ? <Bounded text={drawn} /> : <br />}
            </div>
          );
        })}
      </div>
    </div>
  );
}

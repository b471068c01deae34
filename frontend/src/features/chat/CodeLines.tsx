// A code body as a window over its lines: the body scrolls through all of them, but only the
// lines in its box and a margin around it are elements (none while the body is far from the
// chat's view), each drawn from the HTML the worker
// coloured it with (or as written), so that a file of 100,000 lines costs the window what one
// of 100 does. Lines are of one height and never wrap: where each one lies is known without
// laying any out, and the body scrolls sideways to the widest of them.
import {
  useCallback,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type HTMLAttributes,
} from "react";
import { escapeHtml, lineHtml } from "./highlightedHtml";
import type { HighlightedCode } from "./renderedTree";
import { pieceText, textPieces, widestLine } from "./textWindows";
import { addTokenClasses } from "./tokenClasses";
import { useKeptSelection } from "./useKeptSelection";
import { useNearView } from "./useNearView";

export const CODE_LINE_PX = 20;
// Lines drawn beyond each edge of the box: a scroll of a few lines finds them drawn.
const MARGIN_LINES = 40;
// The box's height before it is laid out (a page without layout: its tests).
const UNMEASURED_PX = 400;
// A block of at most this many lines has all of them drawn.
const WHOLE_LINES = 2 * MARGIN_LINES + 20;
// Each line where it lies, one line high, never wrapped.
const LINE = "absolute left-0 block h-5 leading-5 whitespace-pre";

const PRE = "bg-[var(--sdm-bg,inherit)] dark:bg-[var(--shiki-dark-bg,var(--sdm-bg,inherit))]";

function preStyle(colours: HighlightedCode | undefined): CSSProperties {
  const style: Record<string, string> = {};
  if (!colours) return style;
  if (colours.bg) style["--sdm-bg"] = colours.bg;
  if (colours.fg) style["--sdm-fg"] = colours.fg;
  for (const part of colours.rootStyle?.split(";") ?? []) {
    const at = part.indexOf(":");
    if (at > 0) style[part.slice(0, at).trim()] = part.slice(at + 1).trim();
  }
  return style as CSSProperties;
}

// The lines to draw: those in the box and its margin, and those that hold the selection's ends.
function drawnLines(first: number, last: number, count: number, also: readonly number[]): number[] {
  const from = Math.max(0, first - MARGIN_LINES);
  const to = Math.min(count - 1, last + MARGIN_LINES);
  const lines: number[] = [];
  for (const line of also) if (line >= 0 && line < count && (line < from || line > to)) lines.push(line);
  for (let line = from; line <= to; line++) lines.push(line);
  return lines.sort((a, b) => a - b);
}

const lineOf = (starts: Uint32Array, at: number) => {
  let low = 0;
  let high = starts.length - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (starts[middle] <= at) low = middle;
    else high = middle - 1;
  }
  return low;
};

// The body that scrolls (its look and its name given by `box`), with the lines. `colours`: the
// worker's, where it coloured the block.
export function CodeLines({
  code,
  colours,
  box: boxProps,
}: {
  code: string;
  colours?: HighlightedCode;
  box: HTMLAttributes<HTMLDivElement> & Record<`data-${string}`, string | undefined>;
}) {
  // Before the lines are laid out, so they are laid out once, in their colours.
  if (colours) addTokenClasses(colours.classes);
  const starts = useMemo(() => textPieces(code, Infinity), [code]);
  const columns = useMemo(() => widestLine(code), [code]);
  const host = useRef<HTMLElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const kept = useKeptSelection(host, code);
  const [view, setView] = useState({ first: 0, last: Math.ceil(UNMEASURED_PX / CODE_LINE_PX) });

  const measure = useCallback(() => {
    const box = scroller.current;
    const lines = host.current;
    if (!box || !lines) return;
    const top = box.scrollTop - lines.offsetTop;
    const height = box.clientHeight || UNMEASURED_PX;
    const first = Math.max(0, Math.floor(top / CODE_LINE_PX));
    const last = Math.ceil((top + height) / CODE_LINE_PX);
    setView((v) => (v.first === first && v.last === last ? v : { first, last }));
  }, [scroller]);
  useLayoutEffect(() => {
    const box = scroller.current;
    if (!box) return;
    measure();
    // Drawn again only when the box has moved past a part of its margin.
    let frame = 0;
    const onScroll = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        measure();
      });
    };
    box.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      box.removeEventListener("scroll", onScroll);
      if (frame) cancelAnimationFrame(frame);
    };
  }, [scroller, measure]);

  // The margin is moved in steps, so that scrolling a few lines draws nothing new.
  const step = MARGIN_LINES / 2;
  const first = Math.floor(view.first / step) * step;
  const last = Math.ceil(view.last / step) * step;
  const { anchor, focus } = kept.current;
  const also = [anchor, focus].filter((at): at is number => at !== null).map((at) => lineOf(starts, at));
  // A body far from the chat's view draws no lines until it comes near (an answer of forty
  // blocks draws the few in view). Once near it stays drawn: a selection made in it is kept.
  const near = useNearView(scroller);
  const lines = near ? drawnLines(first, last, starts.length, also) : [];
  // A block whose lines are all drawn anyway is drawn in one step of the engine's own parser,
  // not as an element of the page's own for each line.
  const whole = useMemo(
    () =>
      near && starts.length <= WHOLE_LINES
        ? Array.from({ length: starts.length }, (_, line) => lineElement(code, starts, colours, line)).join("")
        : null,
    [near, code, starts, colours],
  );
  const style = { height: starts.length * CODE_LINE_PX, minWidth: `${columns}ch` };
  const className = `relative block ${colours?.base ?? ""}`;
  return (
    <div ref={scroller} {...boxProps}>
      <pre className={PRE} style={preStyle(colours)} data-lines={starts.length}>
        {whole !== null ? (
          <code ref={host} className={className} style={style} dangerouslySetInnerHTML={{ __html: whole }} />
        ) : (
          <code ref={host} className={className} style={style}>
            {lines.map((line) => (
              <span
                key={line}
                className={LINE}
                style={{ top: line * CODE_LINE_PX }}
                data-at={starts[line]}
                data-line={line}
                dangerouslySetInnerHTML={{ __html: lineContent(code, starts, colours, line) }}
              />
            ))}
          </code>
        )}
      </pre>
    </div>
  );
}

// A line's drawing: its HTML where it is coloured, else its text; each line holds its line
// break, as a whole block's text would, so that what the document gives of the lines drawn
// reads as code.
function lineContent(code: string, starts: Uint32Array, colours: HighlightedCode | undefined, line: number) {
  const html = colours ? lineHtml(colours, line) : undefined;
  return (html ?? escapeHtml(pieceText(code, starts, line))) + (line + 1 < starts.length ? "\n" : "");
}

const lineElement = (code: string, starts: Uint32Array, colours: HighlightedCode | undefined, line: number) =>
  `<span class="${LINE}" style="top:${line * CODE_LINE_PX}px" data-at="${starts[line]}" data-line="${line}">` +
  `${lineContent(code, starts, colours, line)}</span>`;

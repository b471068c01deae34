// A diagram, laid out by the program's diagram process and drawn here as its PNG picture: the
// window never runs the diagram's layout, and a picture runs no script, animation or filter.
// The picture is shown at its own size, so its labels are as large as the chat's text: a tall
// one scrolls in its box, as a code body does; a wide one is fitted to the row only while its
// labels keep three quarters of their size, else it scrolls sideways. A diagram is asked for
// as its block comes near the view (an entry's diagrams far below it cost nothing until they
// are scrolled to), and shown as its source until its picture comes; one that could not be
// drawn stays its source.
import { createContext, useContext, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { CodeBlockCopyButton } from "streamdown";
import { PlainBlock } from "./CodeFrame";
import {
  askForDrawing,
  deviceScale,
  diagramTitle,
  drawingKey,
  drawingOnItsWay,
  followsRowWidth,
  knownDrawing,
  type Drawing,
  type Picture,
} from "./diagramDrawings";
import { trimCode } from "./renderedTree";
import { useNearView } from "./useNearView";

// The chat entry a diagram belongs to (diagramDrawings' entryName): the newest entry's
// diagrams are drawn first.
export const DiagramEntry = createContext("");

// The smallest scale a wide diagram is fitted at: below it, labels drawn at the chat's text
// size would become too small to read, and the picture scrolls sideways instead.
export const MIN_FIT_SCALE = 0.75;

// The scale a picture of `width` CSS pixels is shown at in `room` CSS pixels of row.
export function shownScale(width: number, room: number): number {
  if (!(room > 0) || width <= room) return 1;
  const fit = room / width;
  return fit >= MIN_FIT_SCALE ? fit : 1;
}

// The picture's room in its row: the block's width less the block's and the picture box's
// padding and border (p-2 and 1 px each side, twice).
const PICTURE_INSET = 36;
// A chart laid out to its row's width is asked for again when the row's width changes by a
// step, not at each pixel of a window being resized.
const WIDTH_STEP = 32;

// A chart laid out to its row's width takes all the width its row may take, whatever else the
// row holds: a chat row is as wide as its content, up to its bound, and a chart laid out to a
// narrow row's width would keep it narrow.
const AS_WIDE_AS_THE_ROW = { width: "100vw", maxWidth: "100%" } as const;

// The CSS pixels a diagram that takes its box's width is laid out in (0 until measured), or 0
// for the others.
function useRowWidth(place: RefObject<HTMLElement | null>, follows: boolean): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const element = place.current;
    if (!follows || !element) return;
    const measure = () => {
      const room = element.clientWidth - PICTURE_INSET;
      if (room > 0) setWidth(Math.max(WIDTH_STEP, Math.floor(room / WIDTH_STEP) * WIDTH_STEP));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [place, follows]);
  return follows ? width : 0;
}

// The block's drawing: kept ones at once; others once `asking` (near the view, its width known).
function useDrawing(
  source: string,
  dark: boolean,
  scale: number,
  entry: string,
  width: number,
  asking: boolean,
): Drawing | undefined {
  const key = drawingKey(source, dark, scale, width);
  const [state, setState] = useState<{ key: string; drawing?: Drawing }>({ key });
  const known = knownDrawing(key);
  useEffect(() => {
    let live = true;
    const show = (drawing: Drawing) => {
      if (live) setState({ key, drawing });
    };
    if (!asking) {
      // Asked for as its entry arrived: a picture that comes is shown, nothing else asked.
      void drawingOnItsWay(key)?.then((drawing) => drawing && drawing !== "source" && show(drawing));
      return () => {
        live = false;
      };
    }
    const kept = knownDrawing(key);
    if (kept) {
      // Kept since this block was drawn (an early ask answered in between): nothing else
      // would draw the block again.
      if (kept !== known) void Promise.resolve(kept).then(show);
    } else {
      void askForDrawing({ source, dark, scale, entry, ...(width > 0 ? { width } : {}) }).then((outcome) => {
        if (typeof outcome === "object" && "later" in outcome) {
          show("source");
          void outcome.later.then(show);
        } else {
          show(outcome);
        }
      });
    }
    return () => {
      live = false;
    };
  }, [key, known, asking, source, dark, scale, entry, width]);
  return known ?? (state.key === key ? state.drawing : undefined);
}

const BLOCK = "group relative my-4 flex w-full flex-col gap-2 rounded-xl border border-border bg-sidebar p-2";
const ACTIONS_OUTER = "pointer-events-none absolute end-2 top-2 z-10 flex items-center";
const ACTIONS =
  "pointer-events-auto flex shrink-0 items-center gap-2 rounded-md border border-sidebar bg-sidebar/80 px-1.5 py-1 supports-[backdrop-filter]:bg-sidebar/70 supports-[backdrop-filter]:backdrop-blur";
const BOX =
  "overflow-auto rounded-md border border-border bg-background p-2 focus-visible:outline-2 focus-visible:outline-primary";
// As high as a tall code body may be, and never taller than most of the window.
const BOX_STYLE = { maxHeight: "min(40rem, 75vh)" } as const;

// The row's width the picture may take: the box's, inside its padding.
function roomIn(box: HTMLElement) {
  const style = getComputedStyle(box);
  return box.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
}

// Where a diagram too wide for its box begins: the layouts that go down from the top place its
// first parts in the middle of the width (a class, state or ER diagram, a flowchart top to
// bottom), the others at the left (a flowchart left to right, a sequence, a gantt chart).
const TOP_DOWN =
  /^\s*(?:(?:flowchart|graph)(?:[ \t]+(?:TB|TD|BT))?[ \t]*;?[ \t]*(?:\r?\n|$)|(?:classDiagram(?:-v2)?|stateDiagram(?:-v2)?|erDiagram)\b)/;
const SIDEWAYS = /^[ \t]*direction[ \t]+(?:LR|RL)\b/m;
export const beginsInTheMiddle = (source: string) => TOP_DOWN.test(source) && !SIDEWAYS.test(source);

function DiagramPicture({ picture, middle, title }: { picture: Picture; middle: boolean; title: string }) {
  const box = useRef<HTMLDivElement>(null);
  const [room, setRoom] = useState(0);
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const measure = () => setRoom(roomIn(element));
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  const scale = shownScale(picture.width, room);
  const width = picture.width * scale;
  const height = picture.height * scale;
  // A picture larger than its box scrolls there: the box then takes the focus, so that the
  // keyboard scrolls it too.
  const [scrolls, setScrolls] = useState(false);
  useLayoutEffect(() => {
    const element = box.current;
    if (element)
      setScrolls(element.scrollHeight > element.clientHeight + 1 || element.scrollWidth > element.clientWidth + 1);
  }, [width, height, room]);
  // Shown first where the diagram begins, not over an empty corner of a wide one.
  const placed = useRef(false);
  useLayoutEffect(() => {
    const element = box.current;
    if (!element || placed.current || room <= 0) return;
    placed.current = true;
    if (middle) element.scrollLeft = (element.scrollWidth - element.clientWidth) / 2;
  }, [room, middle]);
  return (
    <div
      ref={box}
      className={BOX}
      style={BOX_STYLE}
      data-diagram-box=""
      {...(scrolls ? { tabIndex: 0, role: "region", "aria-label": "Diagram" } : {})}
    >
      <img
        src={picture.url}
        width={Math.round(width)}
        height={Math.round(height)}
        style={{ width: `${width}px`, height: `${height}px`, maxWidth: "none" }}
        alt={title}
        data-diagram="drawn"
        data-scale={Number(scale.toFixed(3))}
        className="mx-auto block"
        decoding="async"
        draggable={false}
      />
    </div>
  );
}

export function DiagramBlock({ code, dark }: { code: string; dark: boolean }) {
  const entry = useContext(DiagramEntry);
  const place = useRef<HTMLDivElement>(null);
  const near = useNearView(place);
  const follows = followsRowWidth(code);
  const width = useRowWidth(place, follows);
  const asking = near && (!follows || width > 0);
  const current = useDrawing(code, dark, deviceScale(), entry, width, asking);
  // A chart asked for again at a new width keeps its picture meanwhile.
  const [lastPicture, setLastPicture] = useState<Picture>();
  if (current && current !== "source" && current !== lastPicture) setLastPicture(current);
  const drawn = current ?? lastPicture;
  return (
    <div ref={place} data-diagram-place="" style={follows ? AS_WIDE_AS_THE_ROW : undefined}>
      {drawn === undefined ? (
        // Until its picture comes, the diagram is its source; the block says whether it waits
        // to come near the view or for its drawing.
        <div data-diagram={asking ? "drawing" : "waiting"}>
          <PlainBlock code={trimCode(code)} language="mermaid" />
        </div>
      ) : drawn === "source" ? (
        <PlainBlock code={trimCode(code)} language="mermaid" diagram />
      ) : (
        <div className={BLOCK} data-streamdown="mermaid-block">
          <div className="flex h-8 items-center text-muted-foreground text-xs">
            <span className="ms-1 font-mono lowercase">mermaid</span>
          </div>
          <div className={ACTIONS_OUTER}>
            <div className={ACTIONS} data-streamdown="mermaid-block-actions">
              <CodeBlockCopyButton code={code} />
            </div>
          </div>
          <DiagramPicture picture={drawn} middle={beginsInTheMiddle(code)} title={diagramTitle(code)} />
        </div>
      )}
    </div>
  );
}

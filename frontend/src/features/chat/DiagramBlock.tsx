// A diagram, laid out by the program's diagram process and drawn here as its PNG picture: the
// window never runs the diagram's layout, and a picture runs no script, animation or filter.
// The picture is shown at its own size, so its labels are as large as the chat's text: a tall
// one scrolls in its box, as a code body does; a wide one is fitted to the row only while its
// labels keep three quarters of their size, else it scrolls sideways. Until the drawing comes
// the block says it is drawing; a diagram that could not be drawn is shown as its source.
import { createContext, useContext, useEffect, useLayoutEffect, useRef, useState } from "react";
import { CodeBlockCopyButton } from "streamdown";
import { Spinner } from "../../components/Spinner";
import { PlainBlock } from "./CodeFrame";
import { askForDrawing, deviceScale, drawingKey, knownDrawing, type Drawing, type Picture } from "./diagramDrawings";
import { trimCode } from "./renderedTree";

// The chat entry a diagram belongs to (diagramDrawings' entryName): an entry's diagrams share
// one time in the diagram process.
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

function useDrawing(source: string, dark: boolean, scale: number, entry: string): Drawing | undefined {
  const key = drawingKey(source, dark, scale);
  const [state, setState] = useState<{ key: string; drawing?: Drawing }>({ key });
  const known = knownDrawing(key);
  useEffect(() => {
    let live = true;
    const show = (drawing: Drawing) => {
      if (live) setState({ key, drawing });
    };
    const kept = knownDrawing(key);
    if (kept) {
      // Kept since this block was drawn (an early ask answered in between): nothing else
      // would draw the block again.
      if (kept !== known) void Promise.resolve(kept).then(show);
    } else {
      void askForDrawing({ source, dark, scale, entry }).then((outcome) => {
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
  }, [key, known, source, dark, scale, entry]);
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

function DiagramPicture({ picture, middle }: { picture: Picture; middle: boolean }) {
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
        alt="Diagram"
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
  const drawn = useDrawing(code, dark, deviceScale(), entry);
  if (drawn === "source") return <PlainBlock code={trimCode(code)} language="mermaid" diagram />;
  return (
    <div className={BLOCK} data-streamdown="mermaid-block">
      <div className="flex h-8 items-center text-muted-foreground text-xs">
        <span className="ms-1 font-mono lowercase">mermaid</span>
      </div>
      <div className={ACTIONS_OUTER}>
        <div className={ACTIONS} data-streamdown="mermaid-block-actions">
          <CodeBlockCopyButton code={code} />
        </div>
      </div>
      {drawn ? (
        <DiagramPicture picture={drawn} middle={beginsInTheMiddle(code)} />
      ) : (
        <div className={`${BOX} flex justify-center`}>
          <span className="flex items-center gap-2 py-4 text-muted-foreground text-xs" data-diagram="drawing">
            <Spinner size="xs" /> Drawing the diagram…
          </span>
        </div>
      )}
    </div>
  );
}

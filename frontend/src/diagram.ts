// The page of the diagram process (the program started as its own diagram process, see
// shell/diagrams.hpp): a diagram is laid out here and left at the page's top left, where the
// process takes a snapshot of it and hands the window a PNG picture. A diagram that is slow
// to lay out holds this page and never the window; the program ends the process when a
// drawing runs past its time. Every diagram is answered with a value, its own errors too: a
// call that fails is the engine's failure, never a verdict on the diagram.
import mermaid from "mermaid";
import { boundFormulas, type FormulaBounds } from "./lib/diagramMaths";
import { DIAGRAM_MAX_MODEL, modelSize } from "./lib/diagramModel";
import { DIAGRAM_SETTINGS } from "./lib/diagramSettings";

// The pixels of one picture: 8 million (32 MB as the window decodes it). Past them at the
// window's scale the picture is drawn at a lower one, down to its own size; past them at its
// own size the diagram is shown as its source.
const MAX_PIXELS = 8_000_000;

export type DiagramLayout =
  | { width: number; height: number; scale: number; pixelWidth: number; pixelHeight: number }
  | { refused: string }
  | { error: string };

const holder = document.createElement("div");
holder.style.cssText = "position: absolute; left: 0; top: 0;";
document.body.style.margin = "0";
document.body.append(holder);

let drawings = 0;

// The formulas of a diagram's labels get the chat's bounds: the library typesets them with
// its own settings, which take a macro definition that expands into millions of symbols.
// Bound before the first drawing (a label's formula may come from an entity, not only from
// "$$" in the text).
let formulas: FormulaBounds | undefined;
const formulasBound = Promise.all([
  import("katex"),
  import("./features/chat/mathsTypeset"),
  import("./features/chat/renderBudget"),
]).then(([{ default: katex }, { MACRO_DEFINITIONS, measureTypeset }, budget]) => {
  formulas = boundFormulas(katex, MACRO_DEFINITIONS, measureTypeset, {
    text: budget.FORMULA_MAX_TEXT,
    elements: budget.FORMULA_MAX_NODES,
    depth: budget.MAX_DEPTH,
    bytes: budget.FORMULA_MAX_BYTES,
    expand: budget.MATH_MAX_EXPAND,
    drawingElements: budget.ROW_MAX_MATH_NODES,
    drawingBytes: budget.ROW_MAX_MATH_BYTES,
  });
});

// ---- weighed between the library's parse and its layout ----

class Refusal {
  constructor(readonly why: string) {}
}

type Renderer = { draw: (text: string, id: string, version: string, diagram: { db: object }) => Promise<void> };

// The diagram kinds whose layout weighs the parsed model first. The window may ask before
// anything has weighed the diagram: one too large is refused before its layout takes this
// process's time. Weighed inside the library's own drawing, a diagram is parsed once (a
// 12-class diagram's parse took 300 ms of its 1.2 s here).
const weighing = new Set<string>();

// The kinds whose layout cannot be wrapped (a renderer the library froze): weighed from a
// parse of their own, before their layout.
const weighedApart = new Set<string>();

const tooLarge = (db: object) => modelSize(db, DIAGRAM_MAX_MODEL) > DIAGRAM_MAX_MODEL;
const refusal = () => new Refusal(`a diagram of more than ${DIAGRAM_MAX_MODEL} parts`);

function weighBeforeLayout(kind: string, renderer: Renderer) {
  const layOutModel = renderer.draw.bind(renderer);
  const weighed: Renderer["draw"] = (text, id, version, diagram) => {
    if (tooLarge(diagram.db)) return Promise.reject(refusal());
    if (kind === "gantt") spaceTicks(diagram.db as GanttModel);
    return layOutModel(text, id, version, diagram);
  };
  try {
    renderer.draw = weighed;
  } catch {
    // Read-only: left as it is.
  }
  (renderer.draw === weighed ? weighing : weighedApart).add(kind);
}

function kindOf(source: string): string | undefined {
  try {
    return mermaid.detectType(source);
  } catch {
    return undefined;
  }
}

// Before the layout: the first diagram of a kind is parsed once more, to reach its kind's
// layout; a kind whose layout is not weighed is weighed here.
async function weighFirst(source: string) {
  const kind = kindOf(source);
  if (kind && weighing.has(kind)) return;
  const diagram = await mermaid.mermaidAPI.getDiagramFromText(source);
  if (!weighing.has(diagram.type) && !weighedApart.has(diagram.type))
    weighBeforeLayout(diagram.type, diagram.renderer as unknown as Renderer);
  if (weighedApart.has(diagram.type) && tooLarge(diagram.db as object)) throw refusal();
}

// ---- a gantt chart's ticks ----

type GanttModel = {
  getTickInterval?: () => string | undefined;
  setTickInterval?: (interval: string) => void;
  getAxisFormat?: () => string | undefined;
  getTasks?: () => { startTime?: Date; endTime?: Date }[];
};

// The page's width, or the row's a chart is laid out at.
const PAGE_WIDTH = 960;
let layoutWidth = PAGE_WIDTH;
// What the library leaves around a chart's time axis (its default left and right padding),
// and the width of a character of the axis's labels with the space between two.
const AXIS_INSET = 150;
const LABEL_CHAR_PX = 7;
const LABEL_GAP_PX = 12;
const DAY_MS = 86_400_000;
// A date's fields that take more than two characters.
const WIDE_FIELDS: Record<string, string> = { Y: "0000", b: "Jan", a: "Mon", B: "September", A: "Wednesday", L: "000" };
const STEPS: [interval: string, days: number][] = [
  ["1day", 1],
  ["2day", 2],
  ["1week", 7],
  ["2week", 14],
  ["1month", 31],
  ["3month", 92],
  ["6month", 183],
  ["12month", 366],
];

// The library ticks a chart's time axis at about ten places whatever its width: a two-week
// plan laid out at a narrow row's width got a date every 28 px, labels of 70 px over each
// other. Unless the chart says how it is ticked, its ticks are spaced so that their labels
// can be read at the width it is laid out at.
function spaceTicks(db: GanttModel) {
  if (!db.getTickInterval || !db.setTickInterval || !db.getTasks || db.getTickInterval()) return;
  let first = Infinity;
  let last = -Infinity;
  for (const task of db.getTasks()) {
    first = Math.min(first, task.startTime?.getTime() ?? Infinity);
    last = Math.max(last, task.endTime?.getTime() ?? -Infinity);
  }
  const days = (last - first) / DAY_MS;
  if (!(days > 0)) return;
  const format = db.getAxisFormat?.() || "%Y-%m-%d";
  const label = format.replace(/%-?([a-zA-Z])/g, (_, c: string) => WIDE_FIELDS[c] ?? "00").length;
  const spacing = label * LABEL_CHAR_PX + LABEL_GAP_PX;
  const perDay = Math.max(layoutWidth - AXIS_INSET, 1) / days;
  // About ten ticks, as the library places them, are left where they can be read.
  if (perDay * (days / 10) >= spacing) return;
  const step = STEPS.find(([, stepDays]) => stepDays * perDay >= spacing);
  if (step) db.setTickInterval(step[0]);
}

// ---- drawing ----

// Drawings asked for and not yet taken (the program clears each once it has its picture).
let asked = 0;

async function drawDiagram(source: string, dark: boolean, scale: number, width = 0): Promise<DiagramLayout> {
  asked++;
  try {
    await warming;
    return await layOut(source, dark, scale, width);
  } catch (e) {
    if (e instanceof Refusal) return { refused: e.why };
    const message = e instanceof Error ? e.message : String(e);
    return { error: message || "The diagram could not be laid out" };
  }
}

function clearDiagram() {
  holder.replaceChildren();
  asked = Math.max(0, asked - 1);
  warmSoon();
}

async function layOut(source: string, dark: boolean, scale: number, width: number): Promise<DiagramLayout> {
  holder.replaceChildren();
  await formulasBound;
  formulas?.startDrawing();
  mermaid.initialize({ ...DIAGRAM_SETTINGS, theme: dark ? "dark" : "default" });
  // A diagram that takes the width of its box (a gantt chart) is laid out at its row's.
  document.body.style.width = width > 0 ? `${Math.round(width)}px` : "";
  layoutWidth = width > 0 ? width : PAGE_WIDTH;
  await weighFirst(source);
  const { svg } = await mermaid.render(`diagram-${++drawings}`, source);
  holder.innerHTML = svg;
  const root = holder.querySelector("svg");
  if (!root) return { refused: "no drawing" };
  const box = root.viewBox.baseVal;
  const ownWidth = Math.ceil(box?.width || root.getBoundingClientRect().width);
  const ownHeight = Math.ceil(box?.height || root.getBoundingClientRect().height);
  if (!(ownWidth > 0 && ownHeight > 0)) return { refused: "an empty drawing" };
  if (ownWidth * ownHeight > MAX_PIXELS) return { refused: `${ownWidth} x ${ownHeight} pixels` };
  const wanted = Number.isFinite(scale) ? Math.min(Math.max(scale, 1), 4) : 1;
  const drawn = Math.min(wanted, Math.sqrt(MAX_PIXELS / (ownWidth * ownHeight)));
  const pixelWidth = Math.floor(ownWidth * drawn);
  const pixelHeight = Math.floor(ownHeight * drawn);
  // Drawn at the picture's size: the drawing's "100%" would be of the page.
  root.setAttribute("width", String(pixelWidth));
  root.setAttribute("height", String(pixelHeight));
  root.style.maxWidth = "none";
  root.style.display = "block";
  return { width: ownWidth, height: ownHeight, scale: drawn, pixelWidth, pixelHeight };
}

// ---- warmed up while nothing is asked ----

// The kinds an answer's diagrams mostly are, each laid out once while the page has nothing to
// draw: a kind's first layout loads its code and runs it before the engine has compiled it
// (a flowchart's first took 1.4 s here, the next 0.3 s; a pie chart's 0.4 s, then 60 ms).
const WARM_UP = [
  "flowchart TD\n  a[A] --> b{B}\n  b -->|c| d([D])",
  "sequenceDiagram\n  A->>B: a\n  B-->>A: b",
  "classDiagram\n  class A {\n    +int a\n    +b() void\n  }\n  A <|-- B",
  "stateDiagram-v2\n  [*] --> A\n  A --> B : b\n  B --> [*]",
  "erDiagram\n  A ||--o{ B : has\n  A {\n    int id PK\n  }",
  "gantt\n  dateFormat YYYY-MM-DD\n  section S\n  A :a, 2026-01-05, 2d\n  B :after a, 1d",
  'pie\n  "a" : 1\n  "b" : 2',
  "mindmap\n  root((A))\n    B\n    C",
  "timeline\n  2025 : A\n  2026 : B",
];
// How long the page must have had nothing to draw before it warms a kind: a drawing asked
// meanwhile waits for at most one kind's warming.
const WARM_AFTER_MS = 200;

let warming: Promise<void> = Promise.resolve();
let warmTimer: ReturnType<typeof setTimeout> | undefined;

function warmSoon() {
  clearTimeout(warmTimer);
  if (WARM_UP.length === 0) return;
  warmTimer = setTimeout(() => {
    if (asked > 0) return;
    const source = WARM_UP.shift()!;
    warming = (async () => {
      try {
        mermaid.initialize({ ...DIAGRAM_SETTINGS, theme: "default" });
        await weighFirst(source);
        await mermaid.render(`warm-${++drawings}`, source);
      } catch {
        // Warming says nothing of any diagram.
      }
    })().finally(warmSoon);
  }, WARM_AFTER_MS);
}

Object.assign(window, { drawDiagram, clearDiagram });
window.dispatchEvent(new Event("diagrams-ready"));
warmSoon();

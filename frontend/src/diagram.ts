// The page of the diagram process (the program started as its own diagram process, see
// shell/diagrams.hpp): a diagram is laid out here and left at the page's top left, where the
// process takes a snapshot of it and hands the window a PNG picture. A diagram that is slow
// to lay out holds this page and never the window; the program ends the process when a
// drawing runs past its time. Every diagram is answered with a value, its own errors too: a
// call that fails is the engine's failure, never a verdict on the diagram.
import mermaid from "mermaid";
import { DIAGRAM_MAX_MODEL, diagramModelSize } from "./lib/diagramModel";
import { DIAGRAM_SETTINGS } from "./lib/diagramSettings";
import { boundFormulas, type FormulaBounds } from "./lib/diagramMaths";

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

function clearDiagram() {
  holder.replaceChildren();
}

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

async function drawDiagram(source: string, dark: boolean, scale: number, width = 0): Promise<DiagramLayout> {
  try {
    return await layOut(source, dark, scale, width);
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    return { error: message || "The diagram could not be laid out" };
  }
}

async function layOut(source: string, dark: boolean, scale: number, width: number): Promise<DiagramLayout> {
  clearDiagram();
  await formulasBound;
  formulas?.startDrawing();
  mermaid.initialize({ ...DIAGRAM_SETTINGS, theme: dark ? "dark" : "default" });
  // A diagram that takes the width of its box (a gantt chart) is laid out at its row's.
  document.body.style.width = width > 0 ? `${Math.round(width)}px` : "";
  // The window may ask before anything has weighed the diagram: one too large is refused here,
  // before its layout takes this process's time.
  const size = await diagramModelSize(mermaid, source);
  if (size > DIAGRAM_MAX_MODEL) return { refused: `a diagram of more than ${DIAGRAM_MAX_MODEL} parts` };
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

Object.assign(window, { drawDiagram, clearDiagram });
window.dispatchEvent(new Event("diagrams-ready"));

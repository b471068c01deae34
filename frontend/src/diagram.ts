// The page of the diagram process (the program started as its own diagram process, see
// shell/diagrams.hpp): a diagram is laid out here and left at the page's top left, where the
// process takes a snapshot of it and hands the window a PNG picture. A diagram that is slow
// to lay out holds this page and never the window; the program ends the process when a
// drawing runs past its time.
import mermaid from "mermaid";
import { DIAGRAM_MAX_MODEL, diagramModelSize } from "./lib/diagramModel";
import { DIAGRAM_SETTINGS } from "./lib/diagramSettings";

// The pixels of one picture: 8 million (32 MB as the window decodes it). Past them at the
// window's scale the picture is drawn at a lower one, down to its own size; past them at its
// own size the diagram is shown as its source.
const MAX_PIXELS = 8_000_000;

export type DiagramLayout =
  { width: number; height: number; scale: number; pixelWidth: number; pixelHeight: number } | { refused: string };

const holder = document.createElement("div");
holder.style.cssText = "position: absolute; left: 0; top: 0;";
document.body.style.margin = "0";
document.body.append(holder);

let drawings = 0;

function clearDiagram() {
  holder.replaceChildren();
}

async function drawDiagram(source: string, dark: boolean, scale: number): Promise<DiagramLayout> {
  clearDiagram();
  mermaid.initialize({ ...DIAGRAM_SETTINGS, theme: dark ? "dark" : "default" });
  // The window may ask before its render worker has weighed the diagram: one too large for the
  // worker is refused here too, before its layout takes this process's time.
  const size = await diagramModelSize(mermaid, source);
  if (size > DIAGRAM_MAX_MODEL) return { refused: `a diagram of more than ${DIAGRAM_MAX_MODEL} parts` };
  const { svg } = await mermaid.render(`diagram-${++drawings}`, source);
  holder.innerHTML = svg;
  const root = holder.querySelector("svg");
  if (!root) return { refused: "no drawing" };
  const box = root.viewBox.baseVal;
  const width = Math.ceil(box?.width || root.getBoundingClientRect().width);
  const height = Math.ceil(box?.height || root.getBoundingClientRect().height);
  if (!(width > 0 && height > 0)) return { refused: "an empty drawing" };
  if (width * height > MAX_PIXELS) return { refused: `${width} x ${height} pixels` };
  const wanted = Number.isFinite(scale) ? Math.min(Math.max(scale, 1), 4) : 1;
  const drawn = Math.min(wanted, Math.sqrt(MAX_PIXELS / (width * height)));
  const pixelWidth = Math.floor(width * drawn);
  const pixelHeight = Math.floor(height * drawn);
  // Drawn at the picture's size: the drawing's "100%" would be of the page.
  root.setAttribute("width", String(pixelWidth));
  root.setAttribute("height", String(pixelHeight));
  root.style.maxWidth = "none";
  root.style.display = "block";
  return { width, height, scale: drawn, pixelWidth, pixelHeight };
}

Object.assign(window, { drawDiagram, clearDiagram });
window.dispatchEvent(new Event("diagrams-ready"));

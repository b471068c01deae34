// The page of the diagram process: the program lays out a chat's diagrams here, in a web
// process of its own, so a diagram that is slow to lay out holds this page and never the
// window; the program ends this process when a drawing runs past its time. The program calls
// `drawDiagram` and shows the answer in the chat as an image, which runs no script.
import mermaid from "mermaid";

// As the chat has always drawn them: strict security (no links, scripts or HTML from the
// diagram's text) and errors answered, not drawn.
const SETTINGS = {
  startOnLoad: false,
  securityLevel: "strict",
  fontFamily: "monospace",
  suppressErrorRendering: true,
} as const;

// What the window may be given to draw: past these the diagram is shown as its source. The
// window's first drawing of an image is bound by its elements: a flowchart of 200 labelled
// steps (2,500 elements, 280 KB) held it 116-137 ms, a drawing of 5,000 elements 378 ms and
// one of 10,000 554 ms (measured in the window at load 2.4).
const MAX_ELEMENTS = 2_500;
const MAX_BYTES = 400_000;

export type DiagramAnswer = { svg: string; width: number; height: number } | { refused: string };

let drawings = 0;

async function drawDiagram(source: string, dark: boolean): Promise<DiagramAnswer> {
  mermaid.initialize({ ...SETTINGS, theme: dark ? "dark" : "default" });
  const { svg } = await mermaid.render(`diagram-${++drawings}`, source);
  // The drawing is HTML-serialised (a label's "<br>" is not closed): read it back and write
  // it as XML, which is what an image is read as.
  const holder = document.createElement("div");
  holder.innerHTML = svg;
  const root = holder.querySelector("svg");
  if (!root) return { refused: "no drawing" };
  const elements = root.getElementsByTagName("*").length;
  if (elements > MAX_ELEMENTS) return { refused: `${elements} elements` };
  const box = root.viewBox.baseVal;
  const width = Math.ceil(box?.width || root.getBoundingClientRect().width);
  const height = Math.ceil(box?.height || root.getBoundingClientRect().height);
  if (!(width > 0 && height > 0)) return { refused: "an empty drawing" };
  // An image's size is its own: the drawing's "100%" would be of nothing.
  root.setAttribute("width", String(width));
  root.setAttribute("height", String(height));
  root.style.removeProperty("max-width");
  const xml = new XMLSerializer().serializeToString(root);
  if (xml.length > MAX_BYTES) return { refused: `${xml.length} bytes` };
  return { svg: xml, width, height };
}

Object.assign(window, { drawDiagram });
window.dispatchEvent(new Event("diagrams-ready"));

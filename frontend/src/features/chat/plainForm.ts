// An entry whose drawing as Markdown would cost the window too much, drawn as written: its
// prose as plain text, its code blocks still in their frames with their copy buttons (coloured
// if they were), never as fence lines in the text's font. A long stretch of prose is a window
// over its lines (TextLines.tsx), as a code body is: nothing is left out, and the window lays
// out only what its box shows. Which bound the entry crossed is kept with it.
import type { Element, ElementContent, Root } from "hast";
import { boundTexts, weigh, type Weight } from "./entryWeight";
import { FRAME_NODES, MAX_DEPTH, ROW_MAX_NODES, ROW_MAX_TEXT, WINDOWED_TEXT_CHARS } from "./renderBudget";
import { PLAIN_FORM_TEXT, TEXT_WINDOW_ELEMENT, type HighlightedCode, type Rendered } from "./renderedTree";
import { directionBound, MAX_DIRECTION_CHANGES } from "./textBounds";

// Code blocks of the plain form drawn in their frames; the rest are drawn without one. Half the
// entry's room for nodes, so that frames and prose together stay within it.
export const PLAIN_MAX_FRAMES = ROW_MAX_NODES / FRAME_NODES / 2;

// The bound an entry's drawing crosses, if any.
export function fallbackReason({ nodes, depth, prose, turns }: Weight): string | null {
  if (prose > ROW_MAX_TEXT) return "text";
  if (nodes > ROW_MAX_NODES) return "nodes";
  if (depth > MAX_DEPTH) return "depth";
  if (turns > MAX_DIRECTION_CHANGES) return "direction";
  return null;
}

// A stretch of prose drawn whole, or past WINDOWED_TEXT_CHARS (or its share of the changes of
// writing direction a drawn text may hold) as a window over its lines.
function prose(text: string, turnsLeft: { turns: number }): Element {
  const turns = directionBound(text, turnsLeft.turns);
  if (text.length > WINDOWED_TEXT_CHARS || turns.end < text.length)
    return { type: "element", tagName: TEXT_WINDOW_ELEMENT, properties: { dataText: text }, children: [] };
  turnsLeft.turns -= turns.changes;
  return {
    type: "element",
    tagName: "div",
    properties: { className: [PLAIN_FORM_TEXT] },
    children: [{ type: "text", value: text }],
  };
}

const isWindow = (node: ElementContent) => node.type === "element" && node.tagName === TEXT_WINDOW_ELEMENT;

// The plain form of `content`, whose code blocks are `pres` (in document order, each with its
// place in the content).
export function plainForm(
  content: string,
  pres: readonly Element[],
  code: Record<string, HighlightedCode>,
  reason: string,
): Rendered {
  const children: ElementContent[] = [];
  const left = { turns: MAX_DIRECTION_CHANGES };
  let from = 0;
  const addProse = (start: number, end: number) => {
    const text = content.slice(start, end);
    const lead = /^\s*\n/.exec(text)?.[0].length ?? 0;
    const body = text.slice(lead).trimEnd();
    if (body) children.push(prose(body, left));
  };

  let frames = 0;
  for (const pre of pres) {
    const start = pre.position?.start.offset;
    const end = pre.position?.end.offset;
    if (start === undefined || end === undefined || start < from) continue;
    addProse(from, start);
    const element = pre.children.find((c): c is Element => c.type === "element" && c.tagName === "code");
    // Frames past the entry's room for them: the code as written, in the code font.
    if (element && ++frames > PLAIN_MAX_FRAMES) element.properties.dataFrame = "none";
    children.push(pre);
    from = end;
  }
  addProse(from, content.length);
  const tree: Root = { type: "root", children };
  boundTexts(tree);
  const weight = weigh(tree);
  return {
    kind: "markdown",
    tree,
    code,
    nodes: weight.nodes + FRAME_NODES * Math.min(frames, PLAIN_MAX_FRAMES),
    text: weight.prose + weight.code,
    maths: false,
    // Select-all and copy in a window copy what its box shows; here they copy the whole entry.
    fallback: { reason, whole: children.some(isWindow) ? content : undefined },
  };
}

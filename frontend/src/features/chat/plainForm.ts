// An entry whose drawing as Markdown would cost the window too much, drawn as written: its
// prose as plain text (the beginning of a long one), its code blocks still in their frames
// with their copy buttons (coloured if they were), whole up to the entry's room for code text,
// never as fence lines in the text's font. Which bound it crossed is kept with it.
import type { Element, ElementContent, Root } from "hast";
import { boundTexts, weigh, type Weight } from "./entryWeight";
import { FRAME_NODES, MAX_DEPTH, PLAIN_SHOWN_CHARS, ROW_MAX_NODES, ROW_MAX_TEXT } from "./renderBudget";

// Code blocks of the plain form drawn in their frames; the rest are drawn without one. Half the
// entry's room for nodes, so that frames and prose together stay within it.
export const PLAIN_MAX_FRAMES = ROW_MAX_NODES / FRAME_NODES / 2;
import { PLAIN_FORM_NOTE, PLAIN_FORM_TEXT, type HighlightedCode, type Rendered } from "./renderedTree";
import { directionBound, MAX_DIRECTION_CHANGES } from "./textBounds";

// The bound an entry's drawing crosses, if any.
export function fallbackReason({ nodes, depth, prose, turns }: Weight): string | null {
  if (prose > ROW_MAX_TEXT) return "text";
  if (nodes > ROW_MAX_NODES) return "nodes";
  if (depth > MAX_DEPTH) return "depth";
  // Past its bound on changes of writing direction the entry is drawn up to there.
  if (turns > MAX_DIRECTION_CHANGES) return "direction";
  return null;
}

// Where to end the drawn part of a text of which `limit` characters may be drawn: at a line
// break near the limit where there is one, never inside a pair of UTF-16 units.
function cutAt(text: string, limit: number): number {
  if (text.length <= limit) return text.length;
  if (limit <= 0) return 0;
  const lineBreak = text.lastIndexOf("\n", limit);
  if (lineBreak > limit * 0.8) return lineBreak;
  const code = text.charCodeAt(limit - 1);
  return code >= 0xd800 && code <= 0xdbff ? limit - 1 : limit;
}

const codeText = (code: Element) => code.children.map((child) => (child.type === "text" ? child.value : "")).join("");

// Each code block takes what it holds of the entry's room for code text, in order: a block past
// what is left is drawn in part (`dataShown` characters; its copy button copies it whole).
export function shareCodeRoom(codes: readonly Element[], room: number) {
  for (const code of codes) {
    const text = codeText(code);
    if (text.length > room) code.properties.dataShown = cutAt(text, room);
    room = Math.max(0, room - text.length);
  }
}

const COUNT = new Intl.NumberFormat("en-US");
export const plainFormNote = (hidden: number) =>
  `… ${COUNT.format(hidden)} more characters not shown; Ctrl+A and Ctrl+C here copy the whole message.`;

// The plain form of `content`, whose code blocks are `pres` (in document order, each with its
// place in the content).
export function plainForm(
  content: string,
  pres: readonly Element[],
  code: Record<string, HighlightedCode>,
  reason: string,
): Rendered {
  const children: ElementContent[] = [];
  // What may still be drawn: characters of prose, changes of writing direction.
  const left = { prose: PLAIN_SHOWN_CHARS, turns: MAX_DIRECTION_CHANGES };
  let from = 0;
  let cut = -1;

  // A stretch of prose as written, up to what may still be drawn; where it ends if cut.
  const addProse = (start: number, end: number): number => {
    const text = content.slice(start, end);
    const lead = /^\s*\n/.exec(text)?.[0].length ?? 0;
    const body = text.slice(lead).trimEnd();
    if (!body) return -1;
    const shown = Math.min(cutAt(body, left.prose), directionBound(body, left.turns).end);
    const value = body.slice(0, shown);
    if (value)
      children.push({
        type: "element",
        tagName: "div",
        properties: { className: [PLAIN_FORM_TEXT] },
        children: [{ type: "text", value }],
      });
    left.prose -= value.length;
    left.turns -= directionBound(value).changes;
    return shown < body.length ? start + lead + shown : -1;
  };

  let frames = 0;
  for (const pre of pres) {
    const start = pre.position?.start.offset;
    const end = pre.position?.end.offset;
    if (start === undefined || end === undefined || start < from) continue;
    cut = addProse(from, start);
    if (cut >= 0) break;
    const element = pre.children.find((c): c is Element => c.type === "element" && c.tagName === "code");
    if (element) {
      // Frames past the entry's room for them: the code as written, in the code font.
      if (++frames > PLAIN_MAX_FRAMES) element.properties.dataFrame = "none";
      const text = codeText(element);
      const shown = Math.min(text.length, Number(element.properties.dataShown ?? Infinity));
      const turned = directionBound(text.slice(0, shown), left.turns);
      if (turned.end < shown) element.properties.dataShown = turned.end;
      left.turns -= Math.min(turned.changes, left.turns);
    }
    children.push(pre);
    from = end;
    if (left.turns <= 0 && from < content.length) {
      cut = from;
      break;
    }
  }
  if (cut < 0) cut = addProse(from, content.length);
  const hidden = cut < 0 ? 0 : content.length - cut;
  if (hidden > 0)
    children.push({
      type: "element",
      tagName: "span",
      properties: { className: [PLAIN_FORM_NOTE] },
      children: [{ type: "text", value: plainFormNote(hidden) }],
    });
  const tree: Root = { type: "root", children };
  boundTexts(tree);
  const weight = weigh(tree, [], (element) => Number(element.properties.dataShown ?? Infinity));
  const tokens = Object.values(code).reduce((sum, block) => sum + block.tokens, 0);
  return {
    kind: "markdown",
    tree,
    code,
    nodes: weight.nodes + FRAME_NODES * Math.min(frames, PLAIN_MAX_FRAMES) + tokens,
    text: weight.prose + weight.code,
    maths: false,
    fallback: { reason, whole: hidden > 0 ? content : undefined },
  };
}

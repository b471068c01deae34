// What a window over a long text (a code body, a long plain text) needs besides its drawing:
// where a point of the page's selection falls in the text, the selection's ends kept in the
// document and put back when the lines under them are drawn again, and a copy that gives the
// text selected, lines out of view included. Only the lines in view are elements: the
// document cannot say what a selection through the others holds, the window's text can.

// A window on the page: its element, and the text it draws (each line or piece an element with
// `data-at`, the offset in the text its drawing starts at).
export interface TextWindow {
  element: HTMLElement;
  text: string;
}

const windows = new Set<TextWindow>();

// A left-out run of combining marks is drawn as its note: it stands for its marks.
const ELIDED = "[data-elided]";

// Where a boundary point falls in the text of a window's piece (`piece` holds it, or is it).
function offsetIn(piece: Element, node: Node, offset: number): number {
  const start = Number(piece.getAttribute("data-at") ?? 0);
  const point = document.createRange();
  try {
    point.setStart(node, offset);
  } catch {
    return start;
  }
  let at = 0;
  const walker = document.createTreeWalker(piece, NodeFilter.SHOW_TEXT);
  for (let text = walker.nextNode(); text; text = walker.nextNode()) {
    const elided = text.parentElement?.closest(ELIDED);
    const length = elided ? (elided.getAttribute("data-elided") ?? "").length : (text.nodeValue ?? "").length;
    if (text === node) return start + at + (elided ? (offset > 0 ? length : 0) : Math.min(offset, length));
    // This text begins at or after the point: the point is before it.
    if (point.comparePoint(text, 0) >= 0) return start + at;
    at += length;
  }
  return start + at;
}

// The offset in a window's text of a boundary point inside its element.
export function textOffset(window: TextWindow, node: Node, offset: number): number {
  const element = node instanceof Element ? node : node.parentElement;
  const piece = element?.closest("[data-at]");
  if (piece && window.element.contains(piece)) return offsetIn(piece, node, offset);
  // The window's own start and end (select-all in it) stand for its text's, whatever is drawn.
  if (node === window.element && offset === 0) return 0;
  if (node === window.element && offset >= node.childNodes.length) return window.text.length;
  // A point between pieces: the start of the piece after it, or the end of the text.
  const pieces = [...window.element.querySelectorAll("[data-at]")];
  const point = document.createRange();
  point.setStart(node, offset);
  const after = pieces.find((p) => point.comparePoint(p, 0) >= 0);
  return after ? Number(after.getAttribute("data-at")) : window.text.length;
}

// The boundary point of a window's drawing at an offset of its text, where that piece is drawn.
export function pointAt(window: TextWindow, at: number): [Node, number] | null {
  const pieces = [...window.element.querySelectorAll("[data-at]")];
  let piece: Element | undefined;
  for (const p of pieces) if (Number(p.getAttribute("data-at")) <= at) piece = p;
  if (!piece) return null;
  let left = at - Number(piece.getAttribute("data-at"));
  const walker = document.createTreeWalker(piece, NodeFilter.SHOW_TEXT);
  let last: Node | null = null;
  for (let text = walker.nextNode(); text; text = walker.nextNode()) {
    const length = (text.nodeValue ?? "").length;
    if (left <= length && !text.parentElement?.closest(ELIDED)) return [text, left];
    left -= length;
    last = text;
  }
  return last ? [last, (last.nodeValue ?? "").length] : [piece, 0];
}

// The ends of the selection inside a window, as offsets of its text: null where an end is
// outside it.
export function selectionIn(
  window: TextWindow,
  selection: Selection | null,
): { anchor: number | null; focus: number | null } {
  const inside = (node: Node | null) => !!node && window.element.contains(node);
  if (!selection || selection.rangeCount === 0) return { anchor: null, focus: null };
  return {
    anchor: inside(selection.anchorNode) ? textOffset(window, selection.anchorNode!, selection.anchorOffset) : null,
    focus: inside(selection.focusNode) ? textOffset(window, selection.focusNode!, selection.focusOffset) : null,
  };
}

// Puts the selection's ends inside a window back at the offsets of its text they had (its
// lines drawn again: coloured, or mounted once more), where the document lost them.
export function restoreSelection(window: TextWindow, anchor: number | null, focus: number | null) {
  const selection = document.getSelection();
  if (!selection || (anchor === null && focus === null)) return;
  const now = selectionIn(window, selection);
  if (now.anchor === anchor && now.focus === focus) return;
  const from = anchor === null ? null : pointAt(window, anchor);
  const to = focus === null ? null : pointAt(window, focus);
  const start = from ?? (selection.anchorNode ? ([selection.anchorNode, selection.anchorOffset] as const) : null);
  const end = to ?? (selection.focusNode ? ([selection.focusNode, selection.focusOffset] as const) : null);
  if (!start || !end) return;
  try {
    selection.setBaseAndExtent(start[0], start[1], end[0], end[1]);
  } catch {
    // A point no longer in the document: the selection stays as it is.
  }
}

export function registerWindow(window: TextWindow): () => void {
  windows.add(window);
  return () => windows.delete(window);
}

// The windows a range meets, in document order, each with the part of its text the range holds.
export function windowsIn(range: Range): { element: Element; text: string }[] {
  const met: { element: Element; text: string }[] = [];
  for (const window of windows) {
    if (!window.element.isConnected || !range.intersectsNode(window.element)) continue;
    const starts = window.element.contains(range.startContainer);
    const ends = window.element.contains(range.endContainer);
    const from = starts ? textOffset(window, range.startContainer, range.startOffset) : 0;
    const to = ends ? textOffset(window, range.endContainer, range.endOffset) : window.text.length;
    met.push({ element: window.element, text: window.text.slice(Math.min(from, to), Math.max(from, to)) });
  }
  return met.sort((a, b) => (a.element.compareDocumentPosition(b.element) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
}

import { directionBound, writesRightToLeft } from "./textBounds";

// What attaches to the character before it (see textBounds.ts): a piece never begins with it.
const ATTACHED_RUN = /[\t\p{M}\u200C\u200D]+/uy;

// The pieces of a long text a window draws: its lines, a line longer than `chunk` (or changing
// writing direction more than `turns` times) in parts that end after a space where one is
// near, never inside a pair of UTF-16 units or before what attaches to the character before
// it. Offsets, each piece's start; a piece of a line's end is followed by its line break.
export function textPieces(text: string, chunk: number, turns = Infinity): Uint32Array {
  const turning = Number.isFinite(turns) && writesRightToLeft(text);
  const starts: number[] = [];
  let at = 0;
  while (at <= text.length) {
    const lineEnd = text.indexOf("\n", at);
    const end = lineEnd < 0 ? text.length : lineEnd;
    let from = at;
    do {
      starts.push(from);
      // Where the piece must end for its changes of direction, if before its length does.
      const turned = turning
        ? from + directionBound(text.slice(from, Math.min(end, from + chunk)), turns, false).end
        : end;
      if (end - from <= chunk && turned >= end) break;
      let cut = Math.min(from + chunk, Math.max(from + 1, turned));
      // Only the piece's last fifth is looked at: a line without spaces is not read again for each piece.
      const near = from + Math.floor(chunk * 0.8);
      const space = text.slice(near, cut).lastIndexOf(" ");
      if (space > 0) cut = near + space + 1;
      else if (text.charCodeAt(cut - 1) >= 0xd800 && text.charCodeAt(cut - 1) <= 0xdbff) cut--;
      ATTACHED_RUN.lastIndex = cut;
      if (ATTACHED_RUN.exec(text)) cut = Math.min(end, ATTACHED_RUN.lastIndex);
      if (cut >= end) break;
      from = cut;
    } while (from < end);
    if (lineEnd < 0) break;
    at = lineEnd + 1;
  }
  return Uint32Array.from(starts);
}

// The pieces joined where they are short: consecutive pieces make one while together they hold
// at most `chunk` characters and `turns` changes of writing direction. A log of short lines in
// a piece each made the window's list of pieces a hundred thousand long, which it measures
// again whenever one of them is measured.
export function joinedPieces(text: string, starts: Uint32Array, chunk: number, turns = Infinity): Uint32Array {
  const turning = Number.isFinite(turns) && writesRightToLeft(text);
  const joined: number[] = [];
  let from = -1;
  let held = 0;
  for (let i = 0; i < starts.length; i++) {
    const end = i + 1 < starts.length ? starts[i + 1] : text.length;
    const own = turning ? directionBound(text.slice(starts[i], end)).changes : 0;
    if (from < 0 || end - from > chunk || held + own > turns) {
      joined.push(starts[i]);
      from = starts[i];
      held = 0;
    }
    held += own;
  }
  return Uint32Array.from(joined);
}

// The text of piece `i`, without the line break after it.
export function pieceText(text: string, starts: Uint32Array, i: number): string {
  const end = i + 1 < starts.length ? starts[i + 1] : text.length;
  return text.slice(starts[i], text[end - 1] === "\n" ? end - 1 : end);
}

const isWide = (c: number) =>
  (c >= 0x2e80 && c <= 0xa4cf) ||
  (c >= 0xac00 && c <= 0xd7a3) ||
  (c >= 0xf900 && c <= 0xfaff) ||
  (c >= 0xff00 && c <= 0xff60);

// The widest line of a text in columns of a monospaced font (a tab to the next multiple of
// `tab`, a character of the wide East Asian blocks two): the width a code body scrolls to,
// whichever of its lines are drawn.
export function widestLine(text: string, tab = 8): number {
  let widest = 0;
  let column = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10) {
      widest = Math.max(widest, column);
      column = 0;
    } else if (c === 9) column += tab - (column % tab);
    else if (c >= 0xdc00 && c <= 0xdfff) continue;
    else column += isWide(c) ? 2 : 1;
  }
  return Math.max(widest, column);
}

// An entry while the render worker has not answered yet: its text without the marks of
// Markdown (a heading's "#", emphasis, code fences, a table's rules), in a box as tall as the
// drawing is likely to be, so that neither raw syntax nor a jump of the row is seen when the
// drawing takes its place. Read line by line, with no parse: the worker decides what the text
// is; this only has to look like it for a moment. Only the text's beginning is shown; its
// height is read from the whole of it (see drawnHeight).
import { ROW_MAX_TEXT, TEXT_WINDOW_MAX_PX, WINDOWED_TEXT_CHARS } from "./renderBudget";

// What the chat's drawing is made of, in pixels, as laid out in the window: text in lines of
// 24 px (code of 20 px), and each kind of block with its margins before and after, which
// meet as the larger of the two (none before the first block or after the last).
const LINE = 24;
const HEADING = [0, 36, 32, 28, 28, 24, 20];
const HEADING_FONT = [16, 30, 24, 20, 18, 16, 14];
const LIST_ITEM_EXTRA = 8;
const LIST_INDENT = 24;
const QUOTE_INDENT = 20;
const CODE_LINE = 20;
// A code block's frame (padding, header, borders) and its scrolling body's padding and most.
const CODE_FRAME = 58;
const CODE_BODY = 34;
const CODE_BODY_MAX = 400;
const TABLE_ROW = 37;
const TABLE_FRAME = 52;
// A table's rows scroll in a box of at most this height (the renderer's own bound).
const TABLE_BOX_MAX = 300;
type Block = "paragraph" | "heading" | "list" | "code" | "table" | "quote" | "rule";
const MARGINS: Record<Block, [before: number, after: number]> = {
  paragraph: [0, 16],
  heading: [24, 8],
  list: [0, 16],
  code: [16, 16],
  table: [16, 16],
  quote: [16, 16],
  rule: [24, 24],
};
// The average width of a character of the chat's text where it cannot be measured, and how
// much longer lines come out than their characters' width (words are not broken: within a
// line of the chat's everyday prose).
export const CHAR_WIDTH = 7.7;
const WRAP_LOSS = 1;
// The chat text's width when the row's width is not known: an 800 px window's.
export const TEXT_WIDTH = 580;

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const HEADING_LINE = /^ {0,3}(#{1,6})(?:[ \t]+|$)(.*?)(?:[ \t]+#+[ \t]*)?$/;
const RULE_LINE = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const SETEXT = /^ {0,3}(=+|-+)[ \t]*$/;
const QUOTE = /^ {0,3}>[ \t]?/;
const BULLET = /^([ \t]*)(?:[-*+]|\d{1,9}[.)])[ \t]+(?:\[[ xX]\][ \t]+)?/;
const TABLE_RULE = /^[ \t]*\|?[ \t]*:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)+\|?[ \t]*$/;
const TABLE_ROW_LINE = /^[ \t]*\|.*\|[ \t]*$/;

// Inline marks, each over a bounded stretch of a line so that no line costs more than its
// length times that bound.
const INLINE: [RegExp, string][] = [
  [/!\[([^\]\n]{0,200})\]\([^)\n]{0,500}\)/g, "$1"],
  [/\[([^\]\n]{1,200})\]\([^)\n]{0,500}\)/g, "$1"],
  [/<(https?:\/\/[^>\s]{1,500})>/g, "$1"],
  [/(`+)([^`\n]{1,500}?)\1/g, "$2"],
  [/(\*\*|__)(?=\S)([^\n]{0,300}?\S)\1/g, "$2"],
  [/(?<![\w*])\*(?=[^\s*])([^\n*]{0,300}?[^\s*])\*(?!\*)/g, "$1"],
  [/(?<![\w_])_(?=[^\s_])([^\n_]{0,300}?[^\s_])_(?![\w_])/g, "$1"],
  [/~~(?=\S)([^\n]{0,300}?\S)~~/g, "$1"],
  [/\$\$/g, ""],
  [/<\/?(?:b|i|em|strong|kbd|sub|sup|u|s|del|ins|mark|small)>/gi, ""],
  [/<br\s*\/?>/gi, " "],
  [/\\([!-/:-@[-`{-~])/g, "$1"],
];
const inline = (line: string) => INLINE.reduce((text, [pattern, by]) => text.replace(pattern, by), line);
// A line's length as drawn, for its height: far cheaper than the text shown, and read for
// every row of a chat.
// Emphasis's stars are not drawn; a code span's backticks stand for its padding and wider font.
const STARS = /\*/g;
const drawnLength = (line: string) => {
  const text = line.includes("](") ? line.replace(INLINE[0][0], "$1").replace(INLINE[1][0], "$1") : line;
  return text.includes("*") ? text.length - (text.match(STARS)?.length ?? 0) : text.length;
};
// A table's row: its cells apart, without the rules between them.
const cells = (row: string) =>
  inline(
    row
      .trim()
      .replace(/^\||\|$/g, "")
      .split("|")
      .map((cell) => cell.trim())
      .join("    "),
  );

// A table's cells share its width as the engine's automatic layout shares it: a column whose
// widest cell fits its share keeps that width, the others share the rest by their widest
// cell; a cell wider than its column wraps. The lines past each row's first, in pixels.
const CELL_LINE = 20;
const CELL_PADDING = 32;
const CELL_FONT = 14 / 16;
const MAX_TABLE_ROWS = 200;
const cellLengths = (row: string) =>
  row
    .trim()
    .replace(/^\||\|$/g, "")
    .split("|")
    .map((cell) => drawnLength(cell.trim()));
function tableWraps(rows: number[][], width: number, charWidth: number): number {
  const columns = Math.max(0, ...rows.map((r) => r.length));
  if (columns === 0) return 0;
  const cellWidth = (length: number) => length * charWidth * CELL_FONT + CELL_PADDING;
  const widest = Array.from({ length: columns }, (_, c) => Math.max(0, ...rows.map((r) => cellWidth(r[c] ?? 0))));
  const room = width - TABLE_FRAME / 2;
  const total = widest.reduce((a, b) => a + b, 0);
  if (total <= room) return 0;
  const share = room / columns;
  const kept = widest.filter((w) => w <= share).reduce((a, b) => a + b, 0);
  const rest = widest.filter((w) => w > share).reduce((a, b) => a + b, 0);
  const column = widest.map((w) => (w <= share ? w : Math.max(share, ((room - kept) * w) / rest)));
  let extra = 0;
  for (const row of rows) {
    const lines = Math.max(
      1,
      ...row.map((length, c) => Math.ceil((cellWidth(length) - CELL_PADDING) / Math.max(20, column[c] - CELL_PADDING))),
    );
    extra += (lines - 1) * CELL_LINE;
  }
  return extra;
}

export interface WaitingForm {
  text: string;
  height: number;
  // Characters outside code blocks: an entry with more is drawn in its plain form.
  prose: number;
}

// The text shown while the entry waits, and the height its drawing is likely to have at the
// given width of text (with the width of an average character).
export function waitingForm(
  markdown: string,
  width = TEXT_WIDTH,
  charWidth = CHAR_WIDTH,
  withText = true,
): WaitingForm {
  const out: string[] = [];
  const show = withText ? inline : () => "";
  let height = 0;
  let last: Block | null = null;
  const wrapped = (length: number, indent = 0, font = 16) =>
    Math.max(1, Math.ceil((length * charWidth * WRAP_LOSS * font) / 16 / Math.max(100, width - indent)));
  const block = (kind: Block, pixels: number) => {
    if (last !== null) height += Math.max(MARGINS[last][1], MARGINS[kind][0]);
    height += pixels;
    last = kind;
  };
  let quoted = false;
  // Blocks are shown apart, as drawn.
  const apart = () => {
    if (out.length > 0 && out[out.length - 1] !== "") out.push("");
  };

  let paragraph: string[] = [];
  let paragraphLength = 0;
  let lastLength = 0;
  let lastHead = "";
  let list = false;
  const endParagraph = () => {
    if (paragraph.length === 0) return;
    const text = paragraph.join(" ");
    block(quoted ? "quote" : "paragraph", wrapped(paragraphLength - 1, quoted ? QUOTE_INDENT : 0) * LINE);
    apart();
    out.push(text);
    paragraph = [];
    paragraphLength = 0;
  };
  let fence: string | null = null;
  let codeLines = 0;
  let tableRows = 0;
  // Each row's cells' lengths: a long cell wraps in lines of 20 px.
  let table: number[][] = [];
  const endTable = () => {
    if (tableRows > 0)
      block(
        "table",
        TABLE_FRAME + Math.min(TABLE_BOX_MAX, tableRows * TABLE_ROW + tableWraps(table, width, charWidth)),
      );
    tableRows = 0;
    table = [];
  };

  let prose = 0;
  for (const line of markdown.split("\n")) {
    if (fence === null) prose += line.length + 1;
    if (fence !== null) {
      if (line.trimStart().startsWith(fence) && line.trim().replaceAll(fence[0], "") === "") {
        block("code", CODE_FRAME + Math.min(CODE_BODY_MAX, CODE_BODY + codeLines * CODE_LINE));
        fence = null;
      } else {
        out.push(line);
        codeLines++;
      }
      continue;
    }
    // Each kind of line is known by its first character: most lines are looked at once.
    const at = line.search(/\S/);
    const first = at < 0 ? "" : line[at];
    const opening = first === "`" || first === "~" ? FENCE.exec(line) : null;
    if (opening) {
      endParagraph();
      endTable();
      list = false;
      fence = opening[1];
      codeLines = 0;
      apart();
      continue;
    }
    if (first === "") {
      endParagraph();
      endTable();
      if (list) list = false;
      continue;
    }
    const heading = first === "#" ? HEADING_LINE.exec(line) : null;
    if (heading) {
      endParagraph();
      endTable();
      const text = show(heading[2]);
      const level = heading[1].length;
      block("heading", HEADING[level] * wrapped(drawnLength(heading[2]), 0, HEADING_FONT[level]));
      apart();
      out.push(text);
      continue;
    }
    if (paragraph.length > 0 && (first === "=" || first === "-") && SETEXT.test(line)) {
      const text = paragraph.join(" ");
      const level = line.trim()[0] === "=" ? 1 : 2;
      block("heading", HEADING[level] * wrapped(paragraphLength - 1, 0, HEADING_FONT[level]));
      paragraph = [];
      paragraphLength = 0;
      apart();
      out.push(text);
      continue;
    }
    if ("-*_".includes(first) && RULE_LINE.test(line)) {
      endParagraph();
      endTable();
      block("rule", 1);
      continue;
    }
    if ("|:-".includes(first) && TABLE_RULE.test(line)) {
      // The line before was the table's head.
      const head = paragraph.pop();
      if (head !== undefined) paragraphLength -= lastLength;
      endParagraph();
      apart();
      if (head !== undefined && withText) out.push(cells(head));
      tableRows = 1;
      table = head === undefined ? [] : [cellLengths(lastHead)];
      continue;
    }
    if (tableRows > 0 && first === "|" && TABLE_ROW_LINE.test(line)) {
      tableRows++;
      if (table.length < MAX_TABLE_ROWS) table.push(cellLengths(line));
      if (withText) out.push(cells(line));
      continue;
    }
    const quote = first === ">" ? QUOTE.exec(line) : null;
    const rest = quote ? line.slice(quote[0].length).replace(/^(?: {0,3}>[ \t]?)+/, "") : line;
    const lead = quote ? (rest.trimStart()[0] ?? "") : first;
    const bullet = "-*+".includes(lead) || (lead >= "0" && lead <= "9") ? BULLET.exec(rest) : null;
    if (bullet) {
      endParagraph();
      const depth = Math.floor(bullet[1].replace(/\t/g, "    ").length / 2);
      const item = rest.slice(bullet[0].length);
      const text = show(item);
      const marker = /\d/.test(bullet[0]) ? bullet[0].trim().split(/\s/)[0] : "•";
      // A list's items follow each other without the blocks' gap.
      const pixels = wrapped(drawnLength(item), LIST_INDENT * (depth + 1)) * LINE + LIST_ITEM_EXTRA;
      if (list) height += pixels;
      else {
        block("list", pixels);
        apart();
      }
      list = true;
      out.push(`${"  ".repeat(depth)}${marker} ${text}`);
      continue;
    }
    if (list && /^[ \t]/.test(rest)) {
      // An item's line that goes on.
      const text = show(rest.trim());
      height += wrapped(drawnLength(rest.trim()), LIST_INDENT) * LINE;
      out[out.length - 1] += ` ${text}`;
      continue;
    }
    if (paragraph.length === 0) quoted = quote !== null;
    lastHead = line;
    paragraph.push(show(rest.trim()));
    lastLength = drawnLength(rest.trim()) + 1;
    paragraphLength += lastLength;
  }
  endParagraph();
  endTable();
  if (fence !== null) block("code", CODE_FRAME + Math.min(CODE_BODY_MAX, CODE_BODY + codeLines * CODE_LINE));
  return { text: out.join("\n"), height: Math.max(height, LINE), prose };
}

// The part of an entry's text read for its height: past it, an entry is its code (a long file,
// whose body's height is bounded) or drawn in its plain form.
const SCANNED_CHARS = 400_000;
// What the waiting box shows of the text: far more than it has room for.
export const WAITING_SHOWN_CHARS = 20_000;
export const WAITING_SHOWN_LINES = 300;

const CLOSING = (fence: string) => new RegExp(`^ {0,3}${fence[0] === "`" ? "`" : "~"}{${fence.length},}[ \\t]*$`, "m");
const OPENING = /^ {0,3}(`{3,}|~{3,})[^\n]*$/m;
const textHeight = (text: string, width: number, charWidth: number) => {
  if (text.length > WINDOWED_TEXT_CHARS) return TEXT_WINDOW_MAX_PX;
  let lines = 0;
  const perLine = Math.max(10, Math.floor(width / charWidth));
  for (const line of text.split("\n")) lines += Math.max(1, Math.ceil(line.length / perLine));
  return lines * LINE;
};

// The height of an entry drawn in its plain form (its prose as written, a long stretch a window
// of bounded height, each code block in its frame, its body bounded).
function plainHeight(markdown: string, width: number, charWidth: number): number {
  let height = 0;
  let rest = markdown;
  for (;;) {
    const open = OPENING.exec(rest);
    const prose = open ? rest.slice(0, open.index) : rest;
    if (prose.trim()) height += textHeight(prose.trim(), width, charWidth) + MARGINS.paragraph[1];
    if (!open) break;
    const body = rest.slice(open.index + open[0].length + 1);
    const close = CLOSING(open[1]).exec(body);
    const code = close ? body.slice(0, close.index) : body;
    const lines = code.split("\n").length - (code.endsWith("\n") ? 1 : 0);
    height += CODE_FRAME + Math.min(CODE_BODY_MAX, CODE_BODY + lines * CODE_LINE) + MARGINS.code[1];
    if (!close) break;
    rest = body.slice(close.index + close[0].length);
  }
  return Math.max(LINE, height);
}

// The height an entry's drawing likely has at the given width of text: as Markdown, or, with
// more prose than an entry may draw as Markdown, in its plain form (a plain text past its
// bound on length a window of bounded height).
export function drawnHeight(markdown: string, width = TEXT_WIDTH, charWidth = CHAR_WIDTH): number {
  const form = waitingForm(
    markdown.length > SCANNED_CHARS ? markdown.slice(0, SCANNED_CHARS) : markdown,
    width,
    charWidth,
    false,
  );
  return form.prose > ROW_MAX_TEXT ? plainHeight(markdown, width, charWidth) : form.height;
}

// The average width of a character of the chat's text, measured once in the window's font.
let measured: number | null = null;
const SAMPLE = "This tool adds a cube at the cursor and names it after the scene, so that you can find it again.";
export function averageCharWidth(): number {
  if (measured !== null) return measured;
  measured = CHAR_WIDTH;
  // A page without fonts to measure (a test's) keeps the usual width.
  if (typeof document === "undefined" || !("fonts" in document)) return measured;
  try {
    const context = document.createElement("canvas").getContext("2d");
    if (context) {
      const style = getComputedStyle(document.body);
      context.font = `${style.fontWeight} 16px ${style.fontFamily}`;
      const width = context.measureText(SAMPLE).width / SAMPLE.length;
      if (width > 3 && width < 20) measured = width;
    }
  } catch {
    // No canvas: the usual width.
  }
  return measured;
}

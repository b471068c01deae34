// An entry while the render worker has not answered yet: its text without the marks of
// Markdown (a heading's "#", emphasis, code fences, a table's rules), in a box as tall as the
// drawing is likely to be, so that neither raw syntax nor a jump of the row is seen when the
// drawing takes its place. Read line by line, with no parse: the worker decides what the text
// is; this only has to look like it for a moment. Bounded like a plain text (the part shown).

// What the chat's drawing is made of, in pixels (the chat's text at 16 px, its code at 14 px,
// Streamdown's blocks and frames as laid out in the window).
const LINE = 24;
const BLOCK_GAP = 16;
const HEADING = [0, 36, 32, 28, 28, 24, 20];
const HEADING_MARGIN = 24 + 8;
const LIST_ITEM_EXTRA = 8;
const LIST_INDENT = 24;
const CODE_LINE = 20;
// A code block's frame (margins, header, padding, borders) and its body's most.
const CODE_FRAME = 90;
const CODE_BODY_MAX = 400;
const TABLE_ROW = 37;
const TABLE_FRAME = 60;
const QUOTE_EXTRA = 32;
const RULE = 16;
// The average width of a character of the chat's text, where it cannot be measured.
export const CHAR_WIDTH = 7.6;
// The chat text's width when the row's width is not known: an 800 px window's.
export const TEXT_WIDTH = 520;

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

export interface WaitingForm {
  text: string;
  height: number;
}

// The text shown while the entry waits, and the height its drawing is likely to have at the
// given width of text (with the width of an average character).
export function waitingForm(markdown: string, width = TEXT_WIDTH, charWidth = CHAR_WIDTH): WaitingForm {
  const out: string[] = [];
  let height = 0;
  let blocks = 0;
  const columns = (indent = 0) => Math.max(8, Math.floor((width - indent) / charWidth));
  const wrapped = (text: string, indent = 0) => Math.max(1, Math.ceil(text.length / columns(indent)));
  const block = (pixels: number) => {
    height += (blocks++ > 0 ? BLOCK_GAP : 0) + pixels;
  };
  // Blocks are shown apart, as drawn.
  const apart = () => {
    if (out.length > 0 && out[out.length - 1] !== "") out.push("");
  };

  let paragraph: string[] = [];
  let list = false;
  const endParagraph = () => {
    if (paragraph.length === 0) return;
    const text = paragraph.join(" ");
    block(wrapped(text) * LINE);
    apart();
    out.push(text);
    paragraph = [];
  };
  let fence: string | null = null;
  let codeLines = 0;
  let tableRows = 0;
  const endTable = () => {
    if (tableRows > 0) block(TABLE_FRAME + tableRows * TABLE_ROW);
    tableRows = 0;
  };

  for (const line of markdown.split("\n")) {
    if (fence !== null) {
      if (line.trimStart().startsWith(fence) && line.trim().replaceAll(fence[0], "") === "") {
        block(CODE_FRAME + Math.min(CODE_BODY_MAX, 34 + codeLines * CODE_LINE));
        fence = null;
      } else {
        out.push(line);
        codeLines++;
      }
      continue;
    }
    const opening = FENCE.exec(line);
    if (opening) {
      endParagraph();
      endTable();
      list = false;
      fence = opening[1];
      codeLines = 0;
      apart();
      continue;
    }
    if (line.trim() === "") {
      endParagraph();
      endTable();
      if (list) list = false;
      continue;
    }
    const heading = HEADING_LINE.exec(line);
    if (heading) {
      endParagraph();
      endTable();
      const text = inline(heading[2]);
      block(HEADING_MARGIN + HEADING[heading[1].length] * wrapped(text) - (blocks === 0 ? 24 : 0));
      apart();
      out.push(text);
      continue;
    }
    if (paragraph.length > 0 && SETEXT.test(line)) {
      const text = paragraph.join(" ");
      paragraph = [];
      block(HEADING_MARGIN + HEADING[line.trim()[0] === "=" ? 1 : 2] * wrapped(text));
      apart();
      out.push(text);
      continue;
    }
    if (RULE_LINE.test(line)) {
      endParagraph();
      endTable();
      block(RULE);
      continue;
    }
    if (TABLE_RULE.test(line)) {
      // The line before was the table's head.
      const head = paragraph.pop();
      endParagraph();
      apart();
      if (head !== undefined) out.push(cells(head));
      tableRows = 1;
      continue;
    }
    if (tableRows > 0 && TABLE_ROW_LINE.test(line)) {
      tableRows++;
      out.push(cells(line));
      continue;
    }
    const quote = QUOTE.exec(line);
    const rest = quote ? line.slice(quote[0].length).replace(/^(?: {0,3}>[ \t]?)+/, "") : line;
    const bullet = BULLET.exec(rest);
    if (bullet) {
      endParagraph();
      const depth = Math.floor(bullet[1].replace(/\t/g, "    ").length / 2);
      const text = inline(rest.slice(bullet[0].length));
      const marker = /\d/.test(bullet[0]) ? bullet[0].trim().split(/\s/)[0] : "•";
      // A list's items follow each other without the blocks' gap.
      const pixels = wrapped(text, LIST_INDENT * (depth + 1)) * LINE + LIST_ITEM_EXTRA;
      if (list) height += pixels;
      else {
        block(pixels);
        apart();
      }
      list = true;
      out.push(`${"  ".repeat(depth)}${marker} ${text}`);
      continue;
    }
    if (list && /^[ \t]/.test(rest)) {
      // An item's line that goes on.
      const text = inline(rest.trim());
      height += wrapped(text, LIST_INDENT) * LINE;
      out[out.length - 1] += ` ${text}`;
      continue;
    }
    if (quote && paragraph.length === 0) height += QUOTE_EXTRA;
    paragraph.push(inline(rest.trim()));
  }
  endParagraph();
  endTable();
  if (fence !== null) block(CODE_FRAME + Math.min(CODE_BODY_MAX, 34 + codeLines * CODE_LINE));
  return { text: out.join("\n"), height: Math.max(height, LINE) };
}

// The average width of a character of the chat's text, measured once in the window's font.
let measured: number | null = null;
const SAMPLE = "The quick brown fox jumps over the lazy dog, then 12 more (and `code`).";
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

// What the Markdown renderer is given. Its parser and the document it builds cost time in
// proportion to a text's size, and more than that to its nesting: block quotes, lists and
// HTML elements nested thousands deep overflow the script's stack (the whole window goes
// blank), and a few hundred levels already take seconds. A chat entry past these limits is
// shown as plain text instead (see PlainText), which the real window draws in about a fifth
// of a second whatever the size. Markdown costs far more per character there; the size limit
// is a compromise that keeps everyday answers (a few thousand characters) as Markdown.
import { LruCache } from "./lruCache";

// Characters of Markdown one entry may have.
export const MARKDOWN_MAX_CHARS = 20_000;
// Table cells weigh this many characters each: each is an element with its own layout.
const TABLE_CELL_WEIGHT = 24;
// Levels of nesting: containers at a line's start (">", list markers, indentation) and open
// HTML elements. Real answers use a handful.
export const MARKDOWN_MAX_DEPTH = 24;
// Open brackets and emphasis marks in one paragraph: the inline parser pairs them up in time
// that grows with the square of their number.
const MAX_INLINE_OPENERS = 2000;

// The part of an over-budget text that is drawn; the rest is still copied with it.
export const PLAIN_SHOWN_CHARS = 20_000;

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const VOID_ELEMENTS = new Set([
  "area",
  "base",
  "br",
  "col",
  "embed",
  "hr",
  "img",
  "input",
  "link",
  "meta",
  "source",
  "track",
  "wbr",
]);
const TAG = /<(\/?)([a-zA-Z][a-zA-Z0-9-]*)[^<>]*?(\/?)>/g;

// The nesting of a line's containers: one level per ">" or list marker, and one per two
// columns of indentation before them.
function lineDepth(line: string): number {
  let depth = 0;
  let columns = 0;
  let i = 0;
  for (; i < line.length; i++) {
    const c = line[i];
    if (c === " ") columns += 1;
    else if (c === "\t") columns += 4 - (columns % 4);
    else break;
  }
  depth += Math.floor(columns / 2);
  while (i < line.length) {
    const c = line[i];
    let next = i;
    if (c === ">") next = i + 1;
    else if ((c === "*" || c === "-" || c === "+") && (line[i + 1] === " " || line[i + 1] === "\t")) next = i + 2;
    else if (c >= "0" && c <= "9") {
      let j = i;
      while (j < line.length && j - i < 9 && line[j] >= "0" && line[j] <= "9") j++;
      if ((line[j] === "." || line[j] === ")") && (line[j + 1] === " " || line[j + 1] === "\t")) next = j + 2;
    }
    if (next === i) break;
    depth++;
    i = next;
    while (line[i] === " " || line[i] === "\t") i++;
  }
  return depth;
}

// Whether the Markdown renderer may draw `content` (see above).
function measure(content: string): boolean {
  if (content.length > MARKDOWN_MAX_CHARS) return false;
  let weight = content.length;
  let html = 0;
  let openers = 0;
  let fence: RegExp | null = null;
  for (const line of content.split("\n")) {
    if (fence) {
      if (fence.test(line)) fence = null;
      continue;
    }
    const opening = FENCE.exec(line);
    if (opening) {
      const mark = opening[1];
      fence = new RegExp(`^ {0,3}\\${mark[0]}{${mark.length},}[ \\t]*$`);
      continue;
    }
    if (line.trim() === "") {
      openers = 0;
      continue;
    }
    if (lineDepth(line) > MARKDOWN_MAX_DEPTH) return false;
    let cells = 0;
    for (let i = 0; i < line.length; i++) {
      const c = line[i];
      if (c === "[" || c === "*" || c === "_" || c === "~" || c === "(") openers++;
      else if (c === "|") cells++;
    }
    if (openers > MAX_INLINE_OPENERS) return false;
    weight += cells * TABLE_CELL_WEIGHT;
    if (line.includes("<")) {
      for (const tag of line.matchAll(TAG)) {
        const name = tag[2].toLowerCase();
        if (tag[3] || VOID_ELEMENTS.has(name)) continue;
        html = tag[1] ? Math.max(0, html - 1) : html + 1;
        if (html > MARKDOWN_MAX_DEPTH) return false;
      }
    }
  }
  return weight <= MARKDOWN_MAX_CHARS;
}

// The answers are kept for the entries of the chats opened lately: every chat row asks on
// each drawing, and the list asks for every entry when it guesses their heights.
const verdicts = new LruCache<boolean>(4000, () => 1);

export function fitsMarkdownBudget(content: string): boolean {
  // Past the size limit the answer needs no reading of the text (nor a cache entry keyed by it).
  if (content.length > MARKDOWN_MAX_CHARS) return false;
  let verdict = verdicts.get(content);
  if (verdict === undefined) verdicts.set(content, (verdict = measure(content)));
  return verdict;
}

// The beginning of a long text, cut at a line break near the limit where there is one, never
// inside a character's pair of UTF-16 units; `hidden` counts the characters left out.
export function clipForDisplay(text: string, limit = PLAIN_SHOWN_CHARS): { shown: string; hidden: number } {
  if (text.length <= limit) return { shown: text, hidden: 0 };
  let end = limit;
  const lineBreak = text.lastIndexOf("\n", limit);
  if (lineBreak > limit * 0.8) end = lineBreak;
  else {
    const code = text.charCodeAt(end - 1);
    if (code >= 0xd800 && code <= 0xdbff) end--;
  }
  return { shown: text.slice(0, end), hidden: text.length - end };
}

// The end of a long text, begun after a line break near the cut where there is one, never
// inside a character's pair of UTF-16 units; `hidden` counts the characters left out.
export function clipEndForDisplay(text: string, limit: number): { shown: string; hidden: number } {
  if (text.length <= limit) return { shown: text, hidden: 0 };
  let start = text.length - limit;
  const lineBreak = text.indexOf("\n", start);
  if (lineBreak >= 0 && lineBreak < start + limit * 0.2) start = lineBreak + 1;
  else {
    const code = text.charCodeAt(start);
    if (code >= 0xdc00 && code <= 0xdfff) start++;
  }
  return { shown: text.slice(start), hidden: start };
}

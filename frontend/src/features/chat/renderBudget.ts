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
// Images weigh this many: each is an element of its own, or a note in its place when blocked.
const IMAGE_WEIGHT = 48;
// A diagram's statements (a node, an edge) weigh this many: each is laid out with all the
// others, and the diagram is drawn in one go.
const DIAGRAM_STATEMENT_WEIGHT = 150;
// Levels of nesting: containers at a line's start (">", list markers, indentation) and open
// HTML elements. Real answers use a handful.
export const MARKDOWN_MAX_DEPTH = 24;
// Open brackets and emphasis marks in one paragraph: the inline parser pairs them up in time
// that grows with the square of their number.
const MAX_INLINE_OPENERS = 2000;

// The part of an over-budget text that is drawn; the rest is still copied with it.
export const PLAIN_SHOWN_CHARS = 20_000;

// Maths is typeset by KaTeX in one go, each symbol a cluster of elements (a fraction is some
// hundred characters of HTML): its cost follows the formula's symbols, not its characters.
// Symbols of one formula that is typeset; a longer one is drawn as code text.
export const FORMULA_MAX_SYMBOLS = 400;
// Symbols of all the formulas of one entry, those drawn as code text too; past it the entry
// is drawn as plain text.
export const ENTRY_MAX_MATH_SYMBOLS = 2_000;

// The symbols of a formula: each control sequence and each other character but blanks.
export function mathSymbols(tex: string): number {
  let symbols = 0;
  for (let i = 0; i < tex.length; i++) {
    const c = tex.charCodeAt(i);
    if (c <= 32) continue;
    symbols++;
    if (c !== 92) continue; // "\"
    i++;
    while (i + 1 < tex.length && isLetter(tex.charCodeAt(i)) && isLetter(tex.charCodeAt(i + 1))) i++;
  }
  return symbols;
}
const isLetter = (c: number) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);

// Lines end as the parser ends them: at a line feed, a carriage return or both.
const LINE_END = /\r\n?|\n/;

// A code fence that opens a block wherever the parser is not in an HTML block or in maths: at
// the document's top level (no container marker, and indented by at most one column, as two
// could continue a list item), and a backtick fence's information holds no backtick. A fence
// in a container ends with the container, which this reading does not follow: such a fence
// is not taken as one, and its lines are weighed as text.
const TOP_LEVEL_FENCE = /^ ?(?:(`{3,})[^`]*|(~{3,}).*)$/;
const closingFence = (mark: string) => new RegExp(`^ {0,3}\\${mark[0]}{${mark.length},}[ \\t]*$`);
// A fence of maths, in a container or not, is counted as a formula.
const MATH_FENCE = /^(`{3,}|~{3,})[ \t]*math(?![^ \t])/i;
// A fence of a diagram, in a container or not.
const DIAGRAM_FENCE = /^(`{3,}|~{3,})[ \t]*mermaid(?![^ \t])/i;
// A diagram's statements on a line: the line, and each link and separator after the first.
const diagramStatements = (text: string) => Math.max(1, (text.match(/[-=.]{2,}>?|~~~|;/g) ?? []).length);
// A block of maths: a line opening with two dollars or more and no other dollar.
const MATH_BLOCK = /^ {0,3}(\${2,})[^$]*$/;

// HTML blocks, in which a fence-like line is HTML: those that end at a line holding a given
// text, and those that end at a blank line.
const HTML_UNTIL: [RegExp, RegExp][] = [
  [/^<(?:pre|script|style|textarea)(?:[\s>]|$)/i, /<\/(?:pre|script|style|textarea)>/i],
  [/^<!--/, /-->/],
  [/^<\?/, /\?>/],
  [/^<!\[CDATA\[/, /\]\]>/],
  [/^<![A-Za-z]/, />/],
];
const HTML_UNTIL_BLANK = /^<\/?[A-Za-z]/;
const BLANK = /^[ \t]*$/;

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

// The containers at a line's start: one level per ">" or list marker, and one per two columns
// of indentation before them; `end` is where the line's own text starts.
function containers(line: string): { depth: number; end: number } {
  let depth = 0;
  let columns = 0;
  let i = 0;
  for (; i < line.length; i++) {
    const c = line[i];
    if (c === " ") columns += 1;
    else if (c === "\t") columns += 4 - (columns % 4);
    else break;
  }
  if (i === line.length) return { depth: 0, end: i };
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
  return { depth, end: i };
}

// The symbols of an entry's maths. Formulas are found as the parser finds them, or taken
// longer where a container makes that uncertain.
class MathCount {
  total = 0;
  // The run of dollars that opened the formula of a paragraph the line is in.
  private inline = "";
  // The closing line of the block or fence of maths the line is in, and whether it is looked
  // for in the line as it stands (a block opened outside any container) or after its containers.
  private closing: RegExp | null = null;
  private closingAtTop = false;

  get open() {
    return this.inline !== "" || this.closing !== null;
  }
  get inBlock() {
    return this.closing !== null;
  }

  // A block or fence of maths opened by `line`, closed by a line of at least `mark`. It ends
  // a paragraph's formula left open (whose symbols so far are counted).
  begin(line: string, mark: string) {
    this.inline = "";
    this.closing = closingFence(mark);
    this.closingAtTop = /^ {0,3}[`~$]/.test(line);
  }

  // A line of a block or fence of maths: its end, or its symbols. A block opened outside any
  // container ends only at a closing line outside any container: a line such as "> $$" is
  // maths there, and an end seen sooner than the parser's would let a fence-like line in the
  // maths open a code fence here.
  blockLine(line: string, text: string) {
    if (this.closing!.test(this.closingAtTop ? line : text)) this.closing = null;
    else this.total += mathSymbols(text);
  }

  // A line of text: the formulas between two runs of as many dollars, two or more. Outside a
  // formula a backslash escapes a dollar; a blank line ends the paragraph and its formula.
  textLine(line: string) {
    if (BLANK.test(line)) this.inline = "";
    if (!this.open && !line.includes("$")) return;
    let from = 0;
    for (let i = 0; i < line.length; i++) {
      const c = line[i];
      if (c === "\\" && !this.open) i++;
      if (c !== "$") continue;
      let j = i;
      while (line[j] === "$") j++;
      const run = line.slice(i, j);
      if (this.inline === run) {
        this.total += mathSymbols(line.slice(from, i));
        this.inline = "";
      } else if (!this.open && run.length >= 2) {
        this.inline = run;
        from = j;
      }
      i = j - 1;
    }
    if (this.open) this.total += mathSymbols(line.slice(from));
  }
}

// Whether the Markdown renderer may draw `content` (see above).
function measure(content: string): boolean {
  if (content.length > MARKDOWN_MAX_CHARS) return false;
  let weight = content.length;
  let html = 0;
  let openers = 0;
  // The closing line of the top-level code fence the line is in.
  let fence: RegExp | null = null;
  // The end of the HTML block the line may be in: a text, or a blank line (null).
  let htmlBlock: RegExp | null | undefined;
  const maths = new MathCount();
  // The closing line of the diagram the line is in, and whether it is looked for in the line
  // as it stands (as for maths, see MathCount).
  let diagram: RegExp | null = null;
  let diagramAtTop = false;
  for (const line of content.split(LINE_END)) {
    // Nesting is counted on every line, code included: where code starts is judged on its own
    // here, and a judgement that differs from the parser's must not hide any depth.
    const { depth, end } = containers(line);
    if (depth > MARKDOWN_MAX_DEPTH) return false;
    const text = line.slice(end);
    if (diagram) {
      if (diagram.test(diagramAtTop ? line : text)) diagram = null;
      else if (!BLANK.test(text)) weight += diagramStatements(text) * DIAGRAM_STATEMENT_WEIGHT;
      if (weight > MARKDOWN_MAX_CHARS) return false;
    }
    if (fence) {
      if (fence.test(line)) fence = null;
      continue;
    }
    const mathOpening = maths.inBlock ? null : (MATH_FENCE.exec(text) ?? MATH_BLOCK.exec(text));
    if (maths.inBlock) maths.blockLine(line, text);
    else if (mathOpening) maths.begin(line, mathOpening[1]);
    else maths.textLine(text);
    if (maths.total > ENTRY_MAX_MATH_SYMBOLS) return false;

    const diagramOpening = diagram ? null : DIAGRAM_FENCE.exec(text);
    if (diagramOpening) {
      diagram = closingFence(diagramOpening[1]);
      diagramAtTop = /^ {0,3}[`~]/.test(line);
    }
    const opening = htmlBlock === undefined && !maths.open ? TOP_LEVEL_FENCE.exec(line) : null;
    if (opening) {
      fence = closingFence(opening[1] ?? opening[2]);
      continue;
    }
    if (htmlBlock !== undefined) {
      if (htmlBlock === null ? BLANK.test(line) : htmlBlock.test(line)) htmlBlock = undefined;
    } else if (text.startsWith("<")) {
      const until = HTML_UNTIL.find(([start]) => start.test(text));
      if (until) {
        const after = text.slice(until[0].exec(text)![0].length);
        if (!until[1].test(after)) htmlBlock = until[1];
      } else if (HTML_UNTIL_BLANK.test(text)) htmlBlock = null;
    }
    if (BLANK.test(line)) {
      openers = 0;
      continue;
    }
    let cells = 0;
    let images = 0;
    for (let i = 0; i < line.length; i++) {
      const c = line[i];
      if (c === "[" || c === "*" || c === "_" || c === "~" || c === "(") openers++;
      else if (c === "|") cells++;
      else if (c === "!" && line[i + 1] === "[") images++;
    }
    if (openers > MAX_INLINE_OPENERS) return false;
    weight += cells * TABLE_CELL_WEIGHT + images * IMAGE_WEIGHT;
    if (line.includes("<")) {
      for (const tag of line.matchAll(TAG)) {
        const name = tag[2].toLowerCase();
        if (tag[3] || VOID_ELEMENTS.has(name)) continue;
        html = tag[1] ? Math.max(0, html - 1) : html + 1;
        if (html > MARKDOWN_MAX_DEPTH) return false;
      }
    }
  }
  return maths.total <= ENTRY_MAX_MATH_SYMBOLS && weight <= MARKDOWN_MAX_CHARS;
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

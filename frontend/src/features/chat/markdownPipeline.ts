// A chat entry's Markdown turned into the tree the chat draws, with its maths typeset, its code
// highlighted and its diagrams weighed. This runs in the render worker (renderWorker.ts), never
// on the page's thread: each piece of work is announced first through `begin`, so that the
// page can end a piece that runs past its time and ask again without it (see renderClient.ts).
import type { Element, ElementContent, Root, RootContent, Text } from "hast";
import { toText } from "hast-util-to-text";
import katex from "katex";
import type { Nodes as MdNodes, Parent as MdParent, PhrasingContent, Root as MdRoot } from "mdast";
import remarkMath from "remark-math";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { defaultRehypePlugins, defaultRemarkPlugins, type HighlightResult } from "streamdown";
import { unified, type Pluggable } from "unified";
import { visitParents } from "unist-util-visit-parents";
import {
  DIAGRAM_MAX_MODEL,
  FORMULA_MAX_NODES,
  MATH_MAX_EXPAND,
  ROW_MAX_MATH_NODES,
  MAX_DEPTH,
  FRAME_NODES,
  ROW_MAX_NODES,
  ROW_MAX_TEXT,
  ROW_MAX_TOKENS,
} from "./renderBudget";
import {
  codeKey,
  languageOf,
  MATH_ELEMENT,
  TOKEN_CLASS_PREFIX,
  TOKEN_STYLE_NAMES,
  trimCode,
  type HighlightedCode,
  type Piece,
  type Rendered,
  type Work,
} from "./renderedTree";
import { boundText, directionBound, MAX_DIRECTION_CHANGES, needsBounding } from "./textBounds";

export type { Piece, Rendered, Work } from "./renderedTree";

// What the pipeline needs from where it runs: the code highlighter and Mermaid are loaded
// there, and the pieces are announced.
export interface PipelineHost {
  begin(piece: Piece): void;
  highlighter(language: string): Promise<Highlighter | null>;
  // Measures a diagram's model (its nodes, edges, rows, tasks...); loaded before the piece begins.
  diagrams(): Promise<DiagramModel | null>;
}

export type DiagramModel = (source: string) => Promise<number>;

export interface Highlighter {
  tokens(code: string): HighlightResult;
  // Its language was loaded just now: the first block also compiles the language's patterns,
  // which is loading, not the block's own cost.
  fresh?: boolean;
}

const escapeHtml = (text: string) =>
  text.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]!);

// The classes the chat's code blocks give a token that a class of its own cannot stand for:
// its colour, and its background if it has one.
const TOKEN = "text-[var(--sdm-c,inherit)] dark:text-[var(--shiki-dark,var(--sdm-c,inherit))]";
const TOKEN_BG = " bg-[var(--sdm-tbg)] dark:bg-[var(--shiki-dark-bg,var(--sdm-tbg))]";

// The styles a token class stands for, and the values it may hold: the themes' colours and
// font styles. A token with anything else keeps its style on its element.
const CLASS_STYLES = new Set<string>(TOKEN_STYLE_NAMES);
const CLASS_VALUE = /^[#\w .%-]+$/;

// A short, stable name for a token style (FNV-1a).
function tokenClass(style: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < style.length; i++) hash = Math.imul(hash ^ style.charCodeAt(i), 0x01000193);
  return `${TOKEN_CLASS_PREFIX}${(hash >>> 0).toString(36)}`;
}

// Highlighted lines as the chat's code blocks draw them, made here as one HTML text: the page
// then builds a block's thousands of token elements in one step of the engine's own parser
// instead of one component each. A token's colours are a class, with neighbours of the same
// colours in one element: an element with a style of its own shares no style with its
// neighbours, which made the 150-line block of a list item 590 KB of HTML, 280-350 ms of the
// window's time (chat_hostile benchmark, "ordinary:code-in-list").
export function highlightedHtml(result: HighlightResult): HighlightedCode {
  let count = 0;
  const classes: Record<string, string> = {};
  const lines = result.tokens.map((line) => {
    if (line.length === 0 || (line.length === 1 && line[0].content === "")) return '<span class="block">\n</span>';
    const parts: string[] = [];
    let open = "";
    let text = "";
    const close = () => {
      if (text) parts.push(`${open}${escapeHtml(text)}</span>`);
      text = "";
    };
    for (const token of line) {
      const style: [string, string][] = [];
      let background = Boolean(token.bgColor);
      if (token.color) style.push(["color", token.color]);
      if (token.bgColor) style.push(["background-color", token.bgColor]);
      for (const [name, value] of Object.entries(token.htmlStyle ?? {})) {
        if (name === "background-color") background = true;
        if (name !== "color" || !token.color) style.push([name, String(value)]);
      }
      const classed = !background && style.every(([name, value]) => CLASS_STYLES.has(name) && CLASS_VALUE.test(value));
      let start: string;
      if (classed) {
        const key = style.map(([name, value]) => `${name}:${value}`).join(";");
        const name = tokenClass(key);
        classes[name] = key;
        start = `<span class="${name}">`;
      } else {
        const inline = style.map(([name, value]) =>
          name === "color"
            ? `--sdm-c:${value}`
            : name === "background-color"
              ? `--sdm-tbg:${value}`
              : `${name}:${value}`,
        );
        start = `<span class="${TOKEN}${background ? TOKEN_BG : ""}" style="${escapeHtml(inline.join(";"))}">`;
      }
      if (start !== open || !classed) {
        close();
        open = start;
        count++;
      }
      text += token.content;
    }
    close();
    return `<span class="block">${parts.join("")}</span>`;
  });
  return {
    bg: result.bg,
    fg: result.fg,
    rootStyle: typeof result.rootStyle === "string" ? result.rootStyle : undefined,
    html: lines.join(""),
    tokens: count,
    classes,
  };
}

// The commands that define macros are refused with KaTeX's own error, and the formula is shown
// as KaTeX shows an error (its source): a few dozen characters of them expand into millions of
// symbols.
export const MACRO_DEFINITIONS = [
  "\\def",
  "\\gdef",
  "\\edef",
  "\\xdef",
  "\\let",
  "\\futurelet",
  "\\newcommand",
  "\\renewcommand",
  "\\providecommand",
];
const REFUSED = Object.fromEntries(
  MACRO_DEFINITIONS.map((name) => [
    name,
    () => {
      throw new katex.ParseError(`${name} is not allowed in the chat`);
    },
  ]),
);
const KATEX_OPTIONS = { errorColor: "var(--color-muted-foreground)", macros: REFUSED, maxExpand: MATH_MAX_EXPAND };

// Inline HTML a message may use, drawn as the element when it is closed in the same paragraph
// and carries no attributes. Any other tag is text, as written: the sanitiser would drop an
// unknown one with what it held ("<path>" in a command), and an open one would change the
// look of everything after it.
const INLINE_TAGS = new Set(["b", "i", "em", "strong", "kbd", "sub", "sup", "u", "s", "del", "ins", "mark", "small"]);
const OPEN_TAG = /^<([a-z]+)>$/i;
const CLOSE_TAG = /^<\/([a-z]+)>$/i;
const BREAK_TAG = /^<br\s*\/?>$/i;

function tagsAsText(root: MdRoot) {
  const visit = (node: MdNodes, parent: MdParent | null) => {
    if (!("children" in node)) return;
    const children = node.children as MdNodes[];
    // Pair the inline tags of this parent: each closing one with the nearest opening one of its
    // name before it.
    const open: { name: string; index: number }[] = [];
    for (let i = 0; i < children.length; i++) {
      const child = children[i];
      if (child.type !== "html") continue;
      const opening = OPEN_TAG.exec(child.value);
      const closing = CLOSE_TAG.exec(child.value);
      if (opening && INLINE_TAGS.has(opening[1].toLowerCase())) open.push({ name: opening[1].toLowerCase(), index: i });
      else if (closing) {
        let at = open.length - 1;
        while (at >= 0 && open[at].name !== closing[1].toLowerCase()) at--;
        if (at < 0) continue;
        const { name, index } = open[at];
        open.length = at;
        const inner = children.slice(index + 1, i) as PhrasingContent[];
        const element = { type: "emphasis", data: { hName: name }, children: inner } as unknown as MdNodes;
        children.splice(index, i - index + 1, element);
        i = index;
      }
    }
    for (let i = 0; i < children.length; i++) {
      const child = children[i];
      if (child.type === "html") {
        if (BREAK_TAG.test(child.value) && parent !== null) children[i] = { type: "break" };
        else {
          const text: MdNodes = { type: "text", value: child.value };
          // HTML on its own at the top of the document is a paragraph of its text.
          children[i] = node.type === "root" ? { type: "paragraph", children: [text as PhrasingContent] } : text;
        }
      } else visit(child, node as MdParent);
    }
  };
  visit(root, null);
}

function remarkTagsAsText() {
  return tagsAsText;
}

const hasClass = (element: Element, name: string) =>
  Array.isArray(element.properties?.className) && element.properties.className.includes(name);
const MATH_CLASSES = ["language-math", "math-display", "math-inline"];
// The syntax the chat's renderer reads (tables, task lists, code meta, "$$" maths), and its
// sanitiser and link hardening; its raw-HTML step is left out (tags are text here).
// (Maths as the chat's renderer reads it: "$$" only, a lone dollar is a dollar.)
const REMARK: Pluggable[] = [...Object.values(defaultRemarkPlugins), [remarkMath, { singleDollarTextMath: false }]];
const { sanitize, undoubleClobberPrefix, harden } = defaultRehypePlugins;
const REHYPE: Pluggable[] = [sanitize, undoubleClobberPrefix, harden];
const processor = unified()
  .use(remarkParse)
  .use(REMARK)
  .use(remarkTagsAsText)
  .use(remarkRehype, { allowDangerousHtml: false })
  .use(REHYPE)
  .freeze();

export function markdownToTree(content: string): Root {
  return processor.runSync(processor.parse(content)) as Root;
}

interface Located {
  element: Element;
  parent: Element | Root;
}

function collect(tree: Root) {
  const maths: Located[] = [];
  const codes: Located[] = [];
  const diagrams: Located[] = [];
  visitParents(tree, "element", (element, parents) => {
    const parent = parents.at(-1) as Element | Root | undefined;
    if (!parent) return;
    if (MATH_CLASSES.some((c) => hasClass(element, c))) {
      maths.push({ element, parent });
      return "skip";
    }
    if (element.tagName === "code" && parent.type === "element" && parent.tagName === "pre") {
      // The block keeps its language and nothing else of its fence line, which may be long.
      const language = languageOf(element.properties.className);
      element.properties = language ? { className: [`language-${language}`] } : {};
      element.data = undefined;
      if (language === "mermaid") diagrams.push({ element, parent });
      else codes.push({ element, parent });
      return "skip";
    }
  });
  return { maths, codes, diagrams };
}

// A formula left as code text: a block of maths a code block, one in a paragraph inline code.
function mathAsCode({ element }: Located) {
  const classes = (element.properties.className as string[]).filter((c) => !MATH_CLASSES.includes(String(c)));
  element.properties.className = classes.length ? classes : undefined;
}

// Elements of a typeset formula's HTML (its MathML among them) and their depth, read from its
// tags without making a tree. Deep nesting costs layout far more than its elements' number.
const TAG = /<(\/?)[a-zA-Z][^>]*?(\/?)>/g;
function measureHtml(html: string): { elements: number; depth: number } {
  let elements = 0;
  let depth = 0;
  let deepest = 0;
  for (const [, closing, selfClosing] of html.matchAll(TAG)) {
    if (closing) depth--;
    else {
      elements++;
      if (!selfClosing) deepest = Math.max(deepest, ++depth);
    }
  }
  return { elements, depth: deepest };
}

function typeset(located: Located, grandparents: Map<Element, Element | Root>, room: number): number {
  const { element } = located;
  let scope: Element = element;
  let parent = located.parent;
  let displayMode = hasClass(element, "math-display");
  if (hasClass(element, "language-math") && parent.type === "element" && parent.tagName === "pre") {
    scope = parent;
    parent = grandparents.get(parent)!;
    displayMode = true;
  }
  if (!parent) return 0;
  const value = toText(scope, { whitespace: "pre" });
  let html: string;
  try {
    html = katex.renderToString(value, { ...KATEX_OPTIONS, displayMode, throwOnError: false, strict: "ignore" });
  } catch {
    return 0;
  }
  const { elements, depth } = measureHtml(html);
  if (elements > Math.min(FORMULA_MAX_NODES, room) || depth > MAX_DEPTH) return 0;
  const index = parent.children.indexOf(scope);
  const typeset: Element = { type: "element", tagName: MATH_ELEMENT, properties: { dataHtml: html }, children: [] };
  parent.children.splice(index, 1, typeset);
  return elements;
}

// Nodes of a tree, and its depth: the page builds its elements by recursion.
function measure(nodes: readonly (RootContent | ElementContent)[]): { nodes: number; depth: number } {
  let count = 0;
  let deepest = 0;
  const stack: [RootContent | ElementContent, number][] = nodes.map((node) => [node, 1]);
  while (stack.length) {
    const [node, depth] = stack.pop()!;
    count++;
    deepest = Math.max(deepest, depth);
    if ("children" in node) for (const child of node.children) stack.push([child, depth + 1]);
  }
  return { nodes: count, depth: deepest };
}

// The tree's texts in document order, one after the other.
function joinedText(nodes: readonly (RootContent | ElementContent)[]): string {
  const texts: string[] = [];
  const stack = [...nodes].reverse();
  while (stack.length) {
    const node = stack.pop()!;
    if (node.type === "text") texts.push(node.value);
    else if ("children" in node) stack.push(...[...node.children].reverse());
  }
  return texts.join("");
}

// Overlong runs of combining marks: in a code block the note is part of the code's text (a
// code block is one text); elsewhere it is an element that keeps what was left out, for
// copying. Long words get their places to break, outside code blocks.
function boundTexts(tree: Root) {
  visitParents(tree, "text", (text: Text, parents) => {
    if (!needsBounding(text.value)) return;
    const parent = parents.at(-1) as Element | Root;
    const inCode = parents.some((p) => p.type === "element" && p.tagName === "pre");
    const pieces = boundText(text.value);
    const index = parent.children.indexOf(text);
    if (inCode) {
      // A code block keeps its lines whole (they scroll, not wrap).
      text.value = pieces.map((p) => (typeof p === "string" ? p : "note" in p ? p.note : "")).join("");
      return;
    }
    const replacement: ElementContent[] = pieces.map((p) =>
      typeof p === "string"
        ? { type: "text", value: p }
        : "note" in p
          ? {
              type: "element",
              tagName: "span",
              properties: { dataElided: p.elided, className: ["elided-marks"] },
              children: [{ type: "text", value: p.note }],
            }
          : { type: "element", tagName: "wbr", properties: {}, children: [] },
    );
    parent.children.splice(index, 1, ...(replacement as RootContent[] & ElementContent[]));
    return index + replacement.length;
  });
}

function parentsOf(tree: Root): Map<Element, Element | Root> {
  const parents = new Map<Element, Element | Root>();
  visitParents(tree, "element", (element, ancestors) => {
    parents.set(element, ancestors.at(-1) as Element | Root);
  });
  return parents;
}

// The whole work for one entry. `skip` names the pieces that ran past their time before: each
// is left in its plain form (the entry as plain text, a formula as code text, code uncoloured,
// a diagram as its source).
export async function renderMarkdown(content: string, skip: ReadonlySet<Work>, host: PipelineHost): Promise<Rendered> {
  if (skip.has("parse")) return { kind: "plain", reason: "time" };
  host.begin("parse");
  const tree = markdownToTree(content);
  boundTexts(tree);
  const { maths, codes, diagrams } = collect(tree);

  const grandparents = parentsOf(tree);
  let typesetCount = 0;
  let mathElements = 0;
  for (let i = 0; i < maths.length; i++) {
    const piece: Piece = `math:${i}`;
    if (skip.has(piece)) {
      mathAsCode(maths[i]);
      continue;
    }
    host.begin(piece);
    // The entry's formulas share its room for maths: those after it is full are code text.
    const elements = typeset(maths[i], grandparents, ROW_MAX_MATH_NODES - mathElements);
    if (elements > 0) {
      typesetCount++;
      mathElements += elements;
    } else mathAsCode(maths[i]);
  }

  for (let i = 0; i < diagrams.length; i++) {
    const piece: Piece = `diagram:${i}`;
    const code = diagrams[i].element;
    let drawn = false;
    if (!skip.has(piece)) host.begin(`load:${piece}`);
    const model = skip.has(piece) ? null : await host.diagrams();
    if (model) {
      const source = toText(code, { whitespace: "pre" });
      host.begin(piece);
      drawn = await model(source).then(
        (size) => size <= DIAGRAM_MAX_MODEL,
        () => false,
      );
    }
    if (!drawn) code.properties.dataDiagram = "source";
  }

  const highlighted: Record<string, HighlightedCode> = {};
  let tokenCount = 0;
  for (let i = 0; i < codes.length; i++) {
    const piece: Piece = `code:${i}`;
    if (skip.has(piece)) continue;
    const code = codes[i].element;
    const language = languageOf(code.properties.className);
    if (!language) continue;
    host.begin(`load:${piece}`);
    const highlighter = await host.highlighter(language);
    if (!highlighter) continue;
    const text = trimCode(toText(code, { whitespace: "pre" }));
    if (!highlighter.fresh) host.begin(piece);
    const result = highlightedHtml(highlighter.tokens(text));
    // Each token is an element of its own: past the row's share the rest stays uncoloured.
    if (tokenCount + result.tokens > ROW_MAX_TOKENS) continue;
    tokenCount += result.tokens;
    highlighted[codeKey(language, text)] = result;
  }

  const measured = measure(tree.children);
  const nodes = measured.nodes + mathElements + FRAME_NODES * (codes.length + diagrams.length);
  const depth = measured.depth;
  const text = joinedText(tree.children);
  if (nodes > ROW_MAX_NODES || text.length > ROW_MAX_TEXT || depth > MAX_DEPTH)
    return { kind: "plain", reason: "size" };
  // Past its bound on changes of writing direction the entry is plain text, drawn up to there.
  if (directionBound(text).changes > MAX_DIRECTION_CHANGES) return { kind: "plain", reason: "size" };
  return {
    kind: "markdown",
    tree,
    code: highlighted,
    nodes: nodes + tokenCount,
    text: text.length,
    maths: typesetCount > 0,
  };
}

// A chat entry's Markdown turned into the tree the chat draws, with its maths typeset and its
// code highlighted (its diagrams are weighed and laid out by the diagram process, as they come
// into view: the entry is not held for them). This runs in the render worker (renderWorker.ts), never
// on the page's thread: each piece of work is announced first through `begin`, so that the
// page can end a piece that runs past its time and ask again without it (see renderClient.ts).
import type { Element, Root } from "hast";
import { toText } from "hast-util-to-text";
import remarkMath from "remark-math";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { defaultRehypePlugins, defaultRemarkPlugins, type HighlightResult } from "streamdown";
import { unified, type Pluggable } from "unified";
import { visitParents } from "unist-util-visit-parents";
import { boundTexts, weigh } from "./entryWeight";
import { LineColours } from "./highlightedHtml";
import { hasClass, isMath, mathAsCode, typesetFormula } from "./mathsTypeset";
import { fallbackReason, plainForm } from "./plainForm";
import {
  COLOURED_LINES_AT_ONCE,
  FORMULA_MAX_BYTES,
  FORMULA_MAX_NODES,
  FORMULA_MAX_TEXT,
  MAX_DEPTH,
  FRAME_NODES,
  ROW_MAX_COLOUR_BYTES,
  ROW_MAX_MATH_BYTES,
  ROW_MAX_MATH_NODES,
} from "./renderBudget";
import {
  codeKey,
  languageOf,
  MATH_ELEMENT,
  trimCode,
  type HighlightedCode,
  type Piece,
  type Rendered,
  type Work,
} from "./renderedTree";
import { remarkTagsAsText, sanitize } from "./tagsAsText";

export type { Piece, Rendered, Work } from "./renderedTree";
export { highlightedHtml } from "./highlightedHtml";
export { MACRO_DEFINITIONS } from "./mathsTypeset";

// What the pipeline needs from where it runs: the code highlighter is loaded there, and the
// pieces are announced.
export interface PipelineHost {
  begin(piece: Piece): void;
  highlighter(language: string): Promise<Highlighter | null>;
  // Takes the entry as it is before its code is coloured, to be drawn meanwhile.
  draft?(result: Rendered): void;
}

// Where the grammar stood at the end of a part of a block, to colour the next part from.
export type GrammarState = unknown;

export interface Highlighter {
  tokens(code: string, state?: GrammarState): HighlightResult & { grammarState?: GrammarState };
  // Its language was loaded just now: the first block also compiles the language's patterns,
  // which is loading, not the block's own cost.
  fresh?: boolean;
}

// The syntax the chat's renderer reads (tables, task lists, code meta, "$$" maths), and its
// sanitiser and link hardening; its raw-HTML step is left out (tags are text here).
// (Maths as the chat's renderer reads it: "$$" only, a lone dollar is a dollar.)
const REMARK: Pluggable[] = [...Object.values(defaultRemarkPlugins), [remarkMath, { singleDollarTextMath: false }]];
const { undoubleClobberPrefix, harden } = defaultRehypePlugins;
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
  visitParents(tree, "element", (element, parents) => {
    const parent = parents.at(-1) as Element | Root | undefined;
    if (!parent) return;
    if (isMath(element)) {
      maths.push({ element, parent });
      return "skip";
    }
    if (element.tagName === "code" && parent.type === "element" && parent.tagName === "pre") {
      // The block keeps its language and nothing else of its fence line, which may be long.
      const language = languageOf(element.properties.className);
      element.properties = language ? { className: [`language-${language}`] } : {};
      element.data = undefined;
      if (language !== "mermaid") codes.push({ element, parent });
      return "skip";
    }
  });
  return { maths, codes };
}

// What the entry's formulas may still take of the window, shared in document order.
interface MathRoom {
  elements: number;
  bytes: number;
}

// The formula typeset in place, within its own bounds and the entry's room; its text (which
// the window lays out with the entry's) or null where it stays code text.
function typeset(located: Located, grandparents: Map<Element, Element | Root>, room: MathRoom): string | null {
  const { element } = located;
  let scope: Element = element;
  let parent = located.parent;
  let displayMode = hasClass(element, "math-display");
  if (hasClass(element, "language-math") && parent.type === "element" && parent.tagName === "pre") {
    scope = parent;
    parent = grandparents.get(parent)!;
    displayMode = true;
  }
  if (!parent) return null;
  const source = toText(scope, { whitespace: "pre" });
  // A formula's text is about as long as its source, and typesetting a long one takes long.
  if (source.length > FORMULA_MAX_TEXT) return null;
  const typeset = typesetFormula(source, displayMode);
  if (
    !typeset ||
    typeset.elements > Math.min(FORMULA_MAX_NODES, room.elements) ||
    typeset.html.length > Math.min(FORMULA_MAX_BYTES, room.bytes) ||
    typeset.depth > MAX_DEPTH ||
    typeset.text.length > FORMULA_MAX_TEXT
  )
    return null;
  room.elements -= typeset.elements;
  room.bytes -= typeset.html.length;
  const index = parent.children.indexOf(scope);
  const drawn: Element = {
    type: "element",
    tagName: MATH_ELEMENT,
    properties: { dataHtml: typeset.html, dataLabel: source.trim() },
    children: [],
  };
  parent.children.splice(index, 1, drawn);
  return typeset.text;
}

function parentsOf(tree: Root): Map<Element, Element | Root> {
  const parents = new Map<Element, Element | Root>();
  visitParents(tree, "element", (element, ancestors) => {
    parents.set(element, ancestors.at(-1) as Element | Root);
  });
  return parents;
}

// The whole work for one entry. `skip` names the pieces that ran past their time before: each
// is left in its plain form (the entry as plain text, a formula as code text, code uncoloured).
export async function renderMarkdown(content: string, skip: ReadonlySet<Work>, host: PipelineHost): Promise<Rendered> {
  if (skip.has("parse")) return { kind: "plain", reason: "time" };
  host.begin("parse");
  const tree = markdownToTree(content);
  boundTexts(tree);
  const { maths, codes } = collect(tree);

  const grandparents = parentsOf(tree);
  const mathTexts: string[] = [];
  // The entry's formulas share its room for maths: those after it is full are code text.
  const mathRoom: MathRoom = { elements: ROW_MAX_MATH_NODES, bytes: ROW_MAX_MATH_BYTES };
  for (let i = 0; i < maths.length; i++) {
    const piece: Piece = `math:${i}`;
    if (skip.has(piece)) {
      mathAsCode(maths[i].element);
      continue;
    }
    host.begin(piece);
    const text = typeset(maths[i], grandparents, mathRoom);
    if (text === null) mathAsCode(maths[i].element);
    else mathTexts.push(text);
  }
  // Every code block has a frame: code, diagrams, and formulas left as code text in a block of
  // their own.
  const pres = new Set<Element>();
  visitParents(tree, "element", (element) => {
    if (element.tagName === "pre") pres.add(element);
  });

  // Colours change no size: the entry's verdict is the same before they come.
  const weight = weigh(tree, mathTexts);
  // A formula's elements are bounded by the entry's room for maths, and put on the page a
  // frame's share at a time (mathsOnScreen.ts): they weigh nothing against the entry's nodes.
  const nodes = weight.nodes + FRAME_NODES * pres.size;
  const reason = fallbackReason({ ...weight, nodes });
  const asMarkdown = (code: Record<string, HighlightedCode>): Extract<Rendered, { kind: "markdown" }> => ({
    kind: "markdown",
    tree,
    code,
    nodes,
    text: weight.prose + weight.code,
    maths: mathTexts.length > 0,
    mathBytes: ROW_MAX_MATH_BYTES - mathRoom.bytes,
  });
  // Colouring a whole file takes the worker a few hundred milliseconds: the entry is handed
  // over first with its code uncoloured.
  const colourable = codes.some(({ element }, i) => !skip.has(`code:${i}`) && languageOf(element.properties.className));
  if (reason === null && colourable && host.draft) host.draft({ ...asMarkdown({}), colouring: true });

  const highlighted = await colourCode(codes, skip, host);
  if (reason === null) return asMarkdown(highlighted);
  // Past a bound on its prose the entry is drawn as written, its code blocks still in their
  // frames; an entry without code is plain text.
  const blocks = [...pres].filter((p) => p.children.some((c) => c.type === "element" && c.tagName === "code"));
  if (blocks.length === 0) return { kind: "plain", reason };
  return plainForm(content, blocks, highlighted, reason);
}

// Each block's lines coloured, a part at a time (each part a piece of its own, its grammar
// carried on from the part before), until the entry's room for colours is spent: the lines
// after it are drawn as written.
async function colourCode(
  codes: readonly Located[],
  skip: ReadonlySet<Work>,
  host: PipelineHost,
): Promise<Record<string, HighlightedCode>> {
  const highlighted: Record<string, HighlightedCode> = {};
  let room = ROW_MAX_COLOUR_BYTES;
  for (let i = 0; i < codes.length && room > 0; i++) {
    const piece: Piece = `code:${i}`;
    const code = codes[i].element;
    const language = languageOf(code.properties.className);
    if (skip.has(piece) || !language) continue;
    const text = trimCode(toText(code, { whitespace: "pre" }));
    const key = codeKey(language, text);
    if (highlighted[key]) continue;
    host.begin(`load:${piece}`);
    const highlighter = await host.highlighter(language);
    if (!highlighter) continue;
    const lines = text.split("\n");
    const colours = new LineColours();
    let state: GrammarState | undefined;
    for (let from = 0; from < lines.length && colours.bytes < room; from += COLOURED_LINES_AT_ONCE) {
      // A language loaded just now compiles its patterns on its first part: loading, not the
      // part's own cost.
      if (from > 0 || !highlighter.fresh) host.begin(piece);
      const result = highlighter.tokens(lines.slice(from, from + COLOURED_LINES_AT_ONCE).join("\n"), state);
      state = result.grammarState;
      colours.add(result);
    }
    room -= colours.bytes;
    highlighted[key] = colours.done();
  }
  return highlighted;
}

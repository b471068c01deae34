// A chat entry's Markdown turned into the tree the chat draws, with its maths typeset, its code
// highlighted and its diagrams weighed. This runs in the render worker (renderWorker.ts), never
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
import { highlightedHtml } from "./highlightedHtml";
import { hasClass, isMath, mathAsCode, typesetFormula } from "./mathsTypeset";
import { fallbackReason, plainForm, shareCodeRoom } from "./plainForm";
import { DIAGRAM_MAX_MODEL } from "../../lib/diagramModel";
import {
  FORMULA_MAX_BYTES,
  FORMULA_MAX_NODES,
  FORMULA_MAX_TEXT,
  MAX_DEPTH,
  FRAME_NODES,
  ROW_MAX_CODE_TEXT,
  ROW_MAX_MATH_BYTES,
  ROW_MAX_MATH_NODES,
  ROW_MAX_TOKENS,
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

// What the pipeline needs from where it runs: the code highlighter and Mermaid are loaded
// there, and the pieces are announced.
export interface PipelineHost {
  begin(piece: Piece): void;
  highlighter(language: string): Promise<Highlighter | null>;
  // Measures a diagram's model (its nodes, edges, rows, tasks...); loaded before the piece begins.
  diagrams(): Promise<DiagramModel | null>;
  // Takes the entry as it is before its code is coloured, to be drawn meanwhile.
  draft?(result: Rendered): void;
}

export type DiagramModel = (source: string) => Promise<number>;

export interface Highlighter {
  tokens(code: string): HighlightResult;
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
  const diagrams: Located[] = [];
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
      if (language === "mermaid") diagrams.push({ element, parent });
      else codes.push({ element, parent });
      return "skip";
    }
  });
  return { maths, codes, diagrams };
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
    properties: { dataHtml: typeset.html },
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

const shownOf = (code: Element) => {
  const shown = code.properties.dataShown;
  // A diagram drawn as a picture lays out none of its source.
  if (languageOf(code.properties.className) === "mermaid" && code.properties.dataDiagram !== "source") return 0;
  return typeof shown === "number" ? shown : Infinity;
};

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
  // Formulas left as code text in a block of their own are code blocks of the entry.
  const blocks = [...codes, ...diagrams];
  for (const { element, parent } of maths)
    if (parent.type === "element" && parent.tagName === "pre" && !isMath(element)) blocks.push({ element, parent });
  const order = new Map([...grandparents.keys()].map((element, i) => [element, i]));
  blocks.sort((a, b) => order.get(a.element)! - order.get(b.element)!);
  // Code past the entry's room for code text is drawn in part.
  shareCodeRoom(
    blocks.map((b) => b.element),
    ROW_MAX_CODE_TEXT,
  );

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

  // Colours change no size: the entry's verdict is the same before they come.
  const weight = weigh(tree, mathTexts, shownOf);
  const nodes = weight.nodes + (ROW_MAX_MATH_NODES - mathRoom.elements) + FRAME_NODES * blocks.length;
  const reason = fallbackReason({ ...weight, nodes });
  const asMarkdown = (
    code: Record<string, HighlightedCode>,
    tokens: number,
  ): Extract<Rendered, { kind: "markdown" }> => ({
    kind: "markdown",
    tree,
    code,
    nodes: nodes + tokens,
    text: weight.prose + weight.code,
    maths: mathTexts.length > 0,
  });
  // Colouring a whole file takes the worker a few hundred milliseconds: the entry is handed
  // over first with its code uncoloured.
  const colourable = codes.some(
    ({ element }, i) =>
      !skip.has(`code:${i}`) && languageOf(element.properties.className) && element.properties.dataShown === undefined,
  );
  if (reason === null && colourable && host.draft) host.draft({ ...asMarkdown({}, 0), colouring: true });

  const highlighted: Record<string, HighlightedCode> = {};
  let tokenCount = 0;
  for (let i = 0; i < codes.length; i++) {
    const piece: Piece = `code:${i}`;
    const code = codes[i].element;
    const language = languageOf(code.properties.className);
    // Code drawn in part is drawn uncoloured.
    if (skip.has(piece) || !language || code.properties.dataShown !== undefined) continue;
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

  if (reason === null) return asMarkdown(highlighted, tokenCount);
  // Past a bound on its prose the entry is drawn as written, its code blocks still in their
  // frames; an entry without code is plain text.
  const pres = blocks.map((b) => b.parent).filter((p): p is Element => p.type === "element" && p.tagName === "pre");
  if (pres.length === 0) return { kind: "plain", reason };
  return plainForm(content, pres, highlighted, reason);
}

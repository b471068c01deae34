// The formulas in a diagram's labels ("$$...$$"), bounded as the chat's are. The diagram library
// typesets them with KaTeX under its own settings, which take a macro definition: a label of
// a few dozen characters expanded into millions of symbols and held the diagram's web process
// at a full core for seconds after its drawing was given up. Here every typesetting KaTeX does
// in the diagram page goes through the chat's rules: macro definitions refused, few
// expansions, and the typeset formula within the chat's bounds on its elements, depth, HTML
// bytes and text, and a diagram's formulas together within an entry's. A formula past them is
// an error of the diagram's own: the diagram is shown as its source.
import type katexModule from "katex";
import type { KatexOptions } from "katex";

type Katex = typeof katexModule;

export interface FormulaLimits {
  // One formula: its source and its laid-out text (characters), its elements, their depth,
  // its HTML's bytes, the macro expansions it may take.
  text: number;
  elements: number;
  depth: number;
  bytes: number;
  expand: number;
  // All the formulas of one drawing: elements and HTML bytes.
  drawingElements: number;
  drawingBytes: number;
}

export type MeasureTypeset = (html: string) => { elements: number; depth: number; text: string };

export interface FormulaBounds {
  // A new drawing: its formulas get the room of one.
  startDrawing(): void;
}

// Wraps KaTeX's typesetting (the one instance the page has: the diagram library loads the same
// module) with the bounds.
export function boundFormulas(
  katex: Katex,
  macroDefinitions: readonly string[],
  measure: MeasureTypeset,
  limits: FormulaLimits,
): FormulaBounds {
  const own = katex.renderToString.bind(katex);
  let room = { elements: limits.drawingElements, bytes: limits.drawingBytes };
  // The library typesets each label's formulas twice (to measure them, then to draw them).
  let typeset = new Map<string, string>();
  const refuse = (why: string): never => {
    throw new katex.ParseError(why);
  };
  katex.renderToString = (formula: string, options?: KatexOptions) => {
    const key = `${options?.displayMode ? "D" : "I"}${options?.output ?? ""}\n${formula}`;
    const known = typeset.get(key);
    if (known !== undefined) return known;
    if (formula.length > limits.text) refuse("a formula longer than the chat's");
    // A fresh table each time: KaTeX writes a global definition into the one it is given.
    const macros = Object.fromEntries(
      macroDefinitions.map((name) => [name, () => refuse(`${name} is not allowed in a diagram`)]),
    );
    const html = own(formula, { ...options, macros, maxExpand: limits.expand, strict: "ignore", throwOnError: true });
    const size = measure(html);
    if (
      size.elements > Math.min(limits.elements, room.elements) ||
      html.length > Math.min(limits.bytes, room.bytes) ||
      size.depth > limits.depth ||
      size.text.length > limits.text
    )
      refuse("a formula past the chat's bounds");
    room = { elements: room.elements - size.elements, bytes: room.bytes - html.length };
    typeset.set(key, html);
    return html;
  };
  return {
    startDrawing() {
      room = { elements: limits.drawingElements, bytes: limits.drawingBytes };
      typeset = new Map();
    },
  };
}

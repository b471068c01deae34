// Streamdown's maths (KaTeX) as the chat uses it. KaTeX typesets a formula in one go, so a
// formula's work is bounded before it starts: macro definitions are refused (a few dozen
// characters of them expand into millions of symbols), expansions are few, and a formula of
// more symbols than the budget allows is drawn as code text instead.
import { createMathPlugin, type MathPlugin } from "@streamdown/math";
import katex from "katex";
import { FORMULA_MAX_SYMBOLS, mathSymbols } from "./renderBudget";

// Macro expansions one formula may take. Everyday formulas take a few dozen (a matrix with
// dots ten, a line of relations forty).
export const MATH_MAX_EXPAND = 500;

// The commands that define macros, each refused with KaTeX's own error: the formula is drawn
// as its source.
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

interface HastNode {
  type: string;
  value?: string;
  properties?: { className?: unknown };
  children?: HastNode[];
}

const MATH_CLASSES = ["language-math", "math-display", "math-inline"];

function textOf(node: HastNode): string {
  if (node.type === "text") return node.value ?? "";
  return node.children ? node.children.map(textOf).join("") : "";
}

// Formulas past the budget lose their maths classes: a block of maths stays a code block, a
// formula in a paragraph inline code.
function formulasPastBudgetAsCode(node: HastNode): void {
  const classes = node.properties?.className;
  if (Array.isArray(classes) && classes.some((c) => MATH_CLASSES.includes(c as string))) {
    if (mathSymbols(textOf(node)) > FORMULA_MAX_SYMBOLS)
      node.properties!.className = classes.filter((c) => !MATH_CLASSES.includes(c as string));
    return;
  }
  node.children?.forEach(formulasPastBudgetAsCode);
}

type Transformer = (tree: HastNode, file: unknown) => void;
type Attacher = (options: object) => Transformer;

const plugin = createMathPlugin();
const [rehypeKatex, katexOptions] = plugin.rehypePlugin as [Attacher, object];

function rehypeBudgetedKatex(this: unknown, options: object): Transformer {
  const typeset = rehypeKatex.call(this, options);
  return (tree, file) => {
    formulasPastBudgetAsCode(tree);
    typeset(tree, file);
  };
}

export const math: MathPlugin = {
  ...plugin,
  rehypePlugin: [rehypeBudgetedKatex, { ...katexOptions, macros: REFUSED, maxExpand: MATH_MAX_EXPAND }],
};

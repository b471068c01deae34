// Formulas typeset by KaTeX in the render worker, and what each costs the window: its
// elements, their depth, its HTML's bytes and the text it lays out.
import type { Element } from "hast";
import katex from "katex";
import { MATH_MAX_EXPAND } from "./renderBudget";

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
// The drawing alone, without a MathML copy beside it (which the window laid out too, doubling
// each formula's elements and text): the formula's source is its text alternative instead.
const KATEX_OPTIONS = {
  output: "html",
  errorColor: "var(--color-muted-foreground)",
  macros: REFUSED,
  maxExpand: MATH_MAX_EXPAND,
  throwOnError: false,
  strict: "ignore",
} as const;

export const MATH_CLASSES = ["language-math", "math-display", "math-inline"];
export const hasClass = (element: Element, name: string) =>
  Array.isArray(element.properties?.className) && element.properties.className.includes(name);
export const isMath = (element: Element) => MATH_CLASSES.some((c) => hasClass(element, c));

// A formula left as code text: a block of maths a code block, one in a paragraph inline code.
export function mathAsCode(element: Element) {
  const classes = (element.properties.className as string[]).filter((c) => !MATH_CLASSES.includes(String(c)));
  element.properties.className = classes.length ? classes : undefined;
}

export interface Typeset {
  html: string;
  // Its elements and their depth: deep nesting costs layout far more than the elements' number.
  elements: number;
  depth: number;
  // The text the window lays out for it.
  text: string;
}

const TAG = /<(\/?)[a-zA-Z][^>]*?(\/?)>/g;
const ANNOTATION = /<annotation\b[^>]*>[^<]*<\/annotation>/g;
const ENTITY = /&(?:#x([0-9a-f]+)|#(\d+)|(amp|lt|gt|quot|apos|nbsp));/gi;
const NAMED: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };
const decode = (text: string) =>
  text.replace(ENTITY, (_, hex?: string, decimal?: string, name?: string) =>
    name ? NAMED[name.toLowerCase()] : String.fromCodePoint(hex ? parseInt(hex, 16) : Number(decimal)),
  );

// What a formula's HTML holds, read from its tags without making a tree.
export function measureTypeset(html: string): Omit<Typeset, "html"> {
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
  const text = decode(html.replace(ANNOTATION, "").replace(TAG, ""));
  return { elements, depth: deepest, text };
}

// The formula typeset (an error is typeset too, as its source in the muted colour); null when
// KaTeX fails outright.
export function typesetFormula(source: string, displayMode: boolean): Typeset | null {
  let html: string;
  try {
    html = katex.renderToString(source, { ...KATEX_OPTIONS, displayMode });
  } catch {
    return null;
  }
  return { html, ...measureTypeset(html) };
}

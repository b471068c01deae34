import katex from "katex";
import { describe, expect, it } from "vitest";
import { MACRO_DEFINITIONS, measureTypeset } from "../features/chat/mathsTypeset";
import * as budget from "../features/chat/renderBudget";
import { boundFormulas } from "./diagramMaths";

// As the diagram library asks KaTeX for a label's formula.
const LIBRARY_OPTIONS = { throwOnError: true, displayMode: true, output: "mathml" } as const;

function bounded() {
  // A copy of KaTeX's default object, so that the wrapping stays in this test.
  const own = { ...katex };
  const bounds = boundFormulas(own, MACRO_DEFINITIONS, measureTypeset, {
    text: budget.FORMULA_MAX_TEXT,
    elements: budget.FORMULA_MAX_NODES,
    depth: budget.MAX_DEPTH,
    bytes: budget.FORMULA_MAX_BYTES,
    expand: budget.MATH_MAX_EXPAND,
    drawingElements: budget.ROW_MAX_MATH_NODES,
    drawingBytes: budget.ROW_MAX_MATH_BYTES,
  });
  return { typeset: (formula: string) => own.renderToString(formula, LIBRARY_OPTIONS), bounds };
}

describe("a formula in a diagram's label", () => {
  it("is typeset as the library asks, within the chat's bounds", () => {
    const { typeset } = bounded();
    const formula = "x = \\frac{-b \\pm \\sqrt{b^2 - 4ac}}{2a}";
    expect(typeset(formula)).toBe(katex.renderToString(formula, LIBRARY_OPTIONS));
  });

  it.each([
    ["a macro definition", "\\def\\a{xxxxxxxxxx}\\a\\a\\a\\a", "\\def is not allowed"],
    ["a global one", "\\gdef\\a{x}\\a", "\\gdef is not allowed"],
    ["a new command", "\\newcommand{\\a}{x}\\a", "\\newcommand is not allowed"],
    ["more expansions than the chat allows", "\\iff".repeat(budget.MATH_MAX_EXPAND), "Too many expansions"],
    ["longer than the chat's", "x+".repeat(budget.FORMULA_MAX_TEXT), "longer than the chat's"],
    [
      "past the chat's depth",
      `${"\\sqrt{".repeat(budget.MAX_DEPTH)}x${"}".repeat(budget.MAX_DEPTH)}`,
      "past the chat's",
    ],
  ])("is refused when it has %s: the diagram's own error", (_, formula, why) => {
    const { typeset } = bounded();
    expect(() => typeset(formula)).toThrow(why);
  });

  it("shares a drawing's room with the drawing's other formulas, counted once each", () => {
    const { typeset, bounds } = bounded();
    // Each well within its own bounds, together past an entry's room.
    const formula = (i: number) => `y_{${i}} = ${"x^{2}".repeat(500)}`;
    const each = measureTypeset(katex.renderToString(formula(0), LIBRARY_OPTIONS)).elements;
    const many = Array.from({ length: Math.ceil(budget.ROW_MAX_MATH_NODES / each) + 1 }, (_, i) => formula(i));
    const drawn = () => {
      for (const formula of many) {
        typeset(formula);
        typeset(formula); // the library typesets each twice, to measure it and to draw it
      }
    };
    expect(drawn).toThrow("past the chat's bounds");
    // The next drawing has a room of its own.
    bounds.startDrawing();
    expect(() => many.slice(0, 5).forEach(typeset)).not.toThrow();
    bounds.startDrawing();
    expect(() => many.slice(0, 5).forEach((f) => (typeset(f), typeset(f)))).not.toThrow();
  });
});

import { render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { MarkdownContent } from "./MarkdownContent";
import { estimateRowHeight } from "./messageText";
import { copiedText } from "./PlainText";
import { MACRO_DEFINITIONS } from "./mathPlugin";
import { ENTRY_MAX_MATH_SYMBOLS, FORMULA_MAX_SYMBOLS, PLAIN_SHOWN_CHARS, fitsMarkdownBudget } from "./renderBudget";

const ANSWER = `## Cube Maker

1. Add a cube
   - at the cursor
     - with size \`2\`
2. Name it

> **Note:** run it in *Object Mode*.<br>

| Step | What |
|---|---|
| 1 | \`bpy.ops.mesh.primitive_cube_add\` |

<details><summary>More</summary>A <b>bold</b> idea.</details>

\`\`\`python
${"            " + "if x:\n".repeat(40)}\`\`\`
`;

describe("what the Markdown renderer is given", () => {
  it.each([
    ["an everyday answer", ANSWER, true],
    ["a long answer of ordinary size", ANSWER.repeat(10), true],
    ["20,000 nested quotes", ">".repeat(20_000) + " deep", false],
    ["20,000 nested HTML elements", "<div>".repeat(20_000), false],
    ["6 KB of nested list items", "* ".repeat(3_000) + "x", false],
    [
      "lists nested by indentation",
      Array.from({ length: 60 }, (_, i) => " ".repeat(i * 2) + "- item").join("\n"),
      false,
    ],
    ["thousands of open brackets", "[".repeat(3_000) + "x", false],
    ["a 5 MB line", "x".repeat(5_000_000), false],
    ["1 MB of prose", "Some words in a sentence. ".repeat(40_000), false],
    ["a 1 MB code block", "```\n" + "let x = 1;\n".repeat(100_000) + "```", false],
    ["a table of thousands of cells", "| a | b | c |\n|---|---|---|\n" + "| 1 | 2 | 3 |\n".repeat(800), false],
    ["a few images", "![a](https://example.com/a.png) and ![b](https://example.com/b.png)", true],
    ["300 images in 9 KB", "![](data:image/png;base64,iVBO) ".repeat(300), false],
    ["an everyday diagram", "```mermaid\ngraph TD\n  A[Start] --> B{Ok?}\n  B -->|yes| C\n  B -->|no| A\n```", true],
    [
      "a diagram of 3,500 nodes in 19 KB",
      "```mermaid\ngraph TD\n" + Array.from({ length: 3_500 }, (_, i) => i.toString(36)).join("-->") + "\n```",
      false,
    ],
    [
      "a diagram of one statement a line",
      "```mermaid\ngraph TD\n" + Array.from({ length: 300 }, (_, i) => `n${i} --> n${i + 1}`).join("\n") + "\n```",
      false,
    ],
    ["a diagram in a quote", "> ```mermaid\n" + "> a-->b\n".repeat(300) + "> ```", false],
  ])("%s: drawn as Markdown %s", (_, content, fits) => {
    expect(fitsMarkdownBudget(content)).toBe(fits);
  });
});

// Lines that look like a code fence's opening but, as the parser reads them, are not one, or
// end soon, or hold all that follows: whether what follows is code to the parser.
const FENCE_LIKE: [string, string, boolean][] = [
  ["a backtick in a backtick fence's information", "``` a`b\n", false],
  ["four backticks closed by three", "````\ncode\n```\n", true],
  ["a fence in a quote", "> ```\n", false],
  ["a fence in a list item", "- ```\n", false],
  ["an unclosed tilde fence", "~~~\n", true],
  ["a fence in an HTML block", "<pre>\n```\n</pre>\n", false],
  ["a fence in a block of maths", "$$\n> $$\n```\n$$\n", false],
  ["lines ended by carriage returns", "x\r", false],
];
// Nesting at lines' starts is counted in code too; elements only outside it.
const DEEP: [string, string, boolean][] = [
  ["list markers", "* ".repeat(100) + "x", true],
  ["quotes", ">".repeat(100) + " x", true],
  ["lists by indentation", Array.from({ length: 100 }, (_, i) => " ".repeat(i * 2) + "- x").join("\n"), true],
  ["HTML elements", "<b>".repeat(100) + "x", false],
];

describe("nesting after a fence-like line", () => {
  it.each(
    FENCE_LIKE.flatMap(([opener, line, code]) =>
      DEEP.filter(([, , inCode]) => inCode || !code).map(([deep, text]) => [opener, deep, line + text]),
    ),
  )("%s, then 100-deep %s: drawn as plain text", (_, __, content) => {
    expect(fitsMarkdownBudget(content)).toBe(false);
  });

  it.each([
    ["brackets", "f(" + "x(".repeat(2_500) + ")".repeat(2_501)],
    ["HTML", "<div>".repeat(100)],
    ["table rows", "| a | b |\n".repeat(200)],
  ])("code with %s in a fence stays Markdown", (_, code) => {
    expect(fitsMarkdownBudget("Here:\n\n```js\n" + code + "\n```\n\nDone.")).toBe(true);
  });
});

const formula = (symbols: number) => "x".repeat(symbols);

describe("maths in the budget", () => {
  it.each([
    ["everyday formulas", true, "Then $$\\frac{n(n+1)}{2}$$ and\n\n$$\n\\sum_{i=1}^n i^2\n$$\n"],
    ["a formula past its limit (drawn as code text)", true, `$$${formula(FORMULA_MAX_SYMBOLS + 1)}$$`],
    ["a formula past the entry's limit", false, `$$${formula(19_000)}$$`],
    ["a block of maths past the entry's limit", false, `$$\n${formula(ENTRY_MAX_MATH_SYMBOLS + 1)}\n$$`],
    ["a maths fence past the entry's limit", false, "```math\n" + formula(ENTRY_MAX_MATH_SYMBOLS + 1) + "\n```"],
    [
      "formulas in a paragraph past the entry's limit",
      false,
      `$$${formula(FORMULA_MAX_SYMBOLS)}$$ and `.repeat(ENTRY_MAX_MATH_SYMBOLS / FORMULA_MAX_SYMBOLS + 1),
    ],
    ["a symbol per control sequence", false, `$$${"\\alpha".repeat(ENTRY_MAX_MATH_SYMBOLS + 1)}$$`],
    ["dollars in code", true, "```\n$$" + formula(5_000) + "$$\n```"],
    ["escaped dollars", true, `\\$$${formula(5_000)}\\$$`],
  ])("%s: drawn as Markdown: %s", (_, fits, content) => {
    expect(fitsMarkdownBudget(content)).toBe(fits);
  });
});

describe("maths in an entry", () => {
  const drawn = (content: string) => render(<MarkdownContent content={content} />).container;

  it("is typeset when within its limits", async () => {
    const page = drawn("$$\\frac{a}{b} \\neq c$$");
    await waitFor(() => expect(page.querySelector(".katex-html")).not.toBeNull());
    expect(page.querySelector(".katex-error")).toBeNull();
  });

  it.each([
    ...MACRO_DEFINITIONS.map((name) => [
      `a definition with ${name}`,
      name === "\\let"
        ? "$$\\let\\a=x \\a\\a$$"
        : name === "\\renewcommand"
          ? "$$\\renewcommand{\\alpha}{x}\\alpha\\alpha$$"
          : `$$${name}\\a{x}\\a\\a$$`,
    ]),
    ["a definition after a prefix", "$$\\global\\def\\a{x}\\a$$"],
    ["more expansions than allowed", `$$${"\\neq ".repeat(150)}$$`],
  ])("with %s is refused: drawn as its source in the error colour", async (_, content) => {
    const page = drawn(content);
    await waitFor(() => expect(page.querySelector(".katex-error")).not.toBeNull());
    expect(page.querySelector(".katex-html")).toBeNull();
  });

  it.each([
    ["a block", `$$\n\\def\\a{${formula(1_000)}}${"\\a".repeat(100)}\n$$`, "pre code"],
    ["a formula in a paragraph", `Then $$${formula(FORMULA_MAX_SYMBOLS + 1)}$$ holds.`, "p code"],
  ])("past the symbols of one formula, %s is drawn as code text", async (_, content, code) => {
    const page = drawn(content);
    const source = content.split("$$")[1].trim();
    await waitFor(() => expect(page.querySelector(code)?.textContent).toBe(source));
    expect(page.querySelector(".katex")).toBeNull();
  });
});

describe("an entry past the budget", () => {
  it.each([
    ["a 10 MB line", "x".repeat(10_000_000)],
    ["deep nesting", ">".repeat(20_000) + " deep"],
  ])("%s shows its beginning as text, never nothing", (_, content) => {
    render(<MarkdownContent content={content} />);
    const plain = screen.getByTestId("plain-text");
    expect(plain.textContent!.startsWith(content.slice(0, PLAIN_SHOWN_CHARS - 1))).toBe(true);
    expect(plain.textContent!.length).toBeLessThan(PLAIN_SHOWN_CHARS + 200);
    expect(screen.getByTestId("plain-text-note")).toHaveTextContent(
      `${(content.length - PLAIN_SHOWN_CHARS).toLocaleString("en-US")} more characters not shown`,
    );
  });

  it("is copied whole when all of its drawn part is selected", () => {
    const content = "line of text\n".repeat(5_000);
    render(
      <div data-testid="chat">
        <p>Before</p>
        <MarkdownContent content={content} />
        <p>After</p>
      </div>,
    );
    const selection = document.getSelection()!;
    selection.selectAllChildren(screen.getByTestId("plain-text"));
    expect(copiedText(selection)).toBe(content);
    selection.selectAllChildren(screen.getByTestId("chat"));
    const copied = copiedText(selection)!;
    expect(copied).toContain(content);
    expect(copied.indexOf("Before")).toBeLessThan(copied.indexOf(content));
    expect(copied.indexOf("After")).toBeGreaterThan(copied.indexOf(content) + content.length - 1);
    // A part of the drawn text is copied as it is.
    selection.setBaseAndExtent(
      screen.getByTestId("plain-text").firstChild!,
      0,
      screen.getByTestId("plain-text").firstChild!,
      4,
    );
    expect(copiedText(selection)).toBeNull();
  });

  it("is expected to be as tall as its drawn part", () => {
    const height = estimateRowHeight({ id: "1", role: "assistant", content: "x".repeat(10_000_000), timestamp: 0 });
    expect(height).toBeGreaterThan(24 * (PLAIN_SHOWN_CHARS / 100));
    expect(height).toBeLessThan(24 * (PLAIN_SHOWN_CHARS / 50));
  });
});

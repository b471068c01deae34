import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { MarkdownContent } from "./MarkdownContent";
import { estimateRowHeight } from "./messageText";
import { copiedText } from "./PlainText";
import { PLAIN_SHOWN_CHARS, fitsMarkdownBudget } from "./renderBudget";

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
  ])("%s: drawn as Markdown %s", (_, content, fits) => {
    expect(fitsMarkdownBudget(content)).toBe(fits);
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

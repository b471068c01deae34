// What an entry's drawing weighs, by kind (prose, code, a formula's text, frames), and what is
// drawn where an entry is past a bound: ordinary long answers in full, and past a bound only
// what costs falls back.
import { act, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { colouredByClass, markdown as drawnMarkdown } from "./fixtures/drawnEntries";
import { csharpFile, pythonStep, rubyFile, walkthrough } from "./fixtures/longAnswers";
import { MarkdownContent } from "./MarkdownContent";
import { copiedText } from "./PlainText";
import {
  FORMULA_MAX_TEXT,
  FRAME_NODES,
  PLAIN_SHOWN_CHARS,
  ROW_MAX_CODE_TEXT,
  ROW_MAX_NODES,
  ROW_MAX_TEXT,
} from "./renderBudget";

const coloured = (block: Element) => [...block.querySelectorAll("pre code span")].some(colouredByClass);
const markdown = (content: string) => drawnMarkdown(content, 15_000);

// A formula's text is laid out twice (its MathML and its drawing), like the entry's prose and
// weighed with it: KaTeX draws a run of letters as one element whatever its length.
describe("a formula's text", () => {
  const letters = (count: number) => `\\text{${"a".repeat(count)}}`;
  // Latin and Hebrew letters in turn: every letter changes the writing direction.
  const turning = (count: number) => `\\text{${"a\u05d0".repeat(count / 2)}}`;
  beforeEach(() => {
    // KaTeX warns of every letter it has no measures for.
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["within its bound", `Then $$${letters(FORMULA_MAX_TEXT / 2 - 10)}$$ holds.`, "typeset"],
    ["past its bound", `Then $$${letters(FORMULA_MAX_TEXT / 2 + 10)}$$ holds.`, "code"],
    ["of 200,000 letters", `Then $$${letters(200_000)}$$ holds.`, "plain"],
    ["of 200,000 letters in a block of its own", `$$\n${letters(200_000)}\n$$`, "code block"],
    [
      "in formulas that together pass the entry's bound on text",
      Array.from({ length: Math.ceil(ROW_MAX_TEXT / FORMULA_MAX_TEXT) + 1 }, () => `$$${letters(1_990)}$$`).join(
        "\n\n",
      ),
      "plain",
    ],
    [
      "changing direction past the entry's bound, in formulas within their own",
      Array.from({ length: 4 }, () => `$$${turning(900)}$$`).join("\n\n"),
      "plain",
    ],
    [
      "in a colour's name of 2,000 letters over 150 symbols",
      `$$\\color{${"a".repeat(2_000)}}{${"x+".repeat(150)}}$$`,
      "code",
    ],
  ])("%s", async (_, content, drawing) => {
    render(<MarkdownContent content={content} />);
    if (drawing === "plain") {
      await screen.findByTestId("markdown-plain", undefined, { timeout: 15_000 });
      expect(document.querySelector(".katex")).toBeNull();
      return;
    }
    const page = document.body;
    await waitFor(() => expect(page.querySelector(".markdown-content")).not.toBeNull(), { timeout: 15_000 });
    if (drawing === "typeset") {
      await waitFor(() => expect(page.querySelector(".katex")).not.toBeNull());
      return;
    }
    expect(page.querySelector(".katex")).toBeNull();
    if (drawing === "code") expect(page.querySelector("p code")).not.toBeNull();
    else {
      // Code text in its frame, drawn up to the entry's room for code and copied whole.
      const block = page.querySelector("[data-streamdown=code-block]")!;
      expect(block).toHaveAttribute("data-cut");
      expect(block.querySelector("pre")!.textContent!.length).toBeLessThanOrEqual(ROW_MAX_CODE_TEXT);
      expect(block.querySelector("[data-streamdown=code-block-copy-button]")).not.toBeNull();
    }
  });
});

describe("an ordinary long answer", () => {
  const frames = (page: Element) => page.querySelectorAll("[data-streamdown=code-block]");
  const copyButton = (frame: Element) => frame.querySelector("[data-streamdown=code-block-copy-button]");
  const lastCodeLine = (content: string) => content.trimEnd().split("\n").at(-2)!.trim();

  it.each([
    ["a 600-line C# file in one fence", csharpFile(600)],
    ["a 600-line Python script as a list's first step", pythonStep(600)],
    ["a 700-line Ruby file", rubyFile(700)],
  ])("%s is drawn as a code frame with its copy button, coloured", async (_, content) => {
    const page = await markdown(content);
    expect(page.querySelector("[data-testid=plain-form]")).toBeNull();
    expect(frames(page).length).toBe(1);
    const frame = frames(page)[0];
    expect(copyButton(frame)).not.toBeNull();
    expect(frame.querySelector("pre")!.textContent).toContain(lastCodeLine(content.replace(/\n\n2\. Run it\.\n$/, "")));
    expect(page.textContent).not.toContain("```");
    await waitFor(() => expect(coloured(frame)).toBe(true));
  });

  it("of 60 KB in 40 steps is drawn as Markdown: headings, lists and 40 code frames", async () => {
    const content = walkthrough(63_000, 40);
    expect(content.length).toBeGreaterThan(60_000);
    const page = await markdown(content);
    expect(page.querySelector("[data-testid=plain-form]")).toBeNull();
    expect(page.querySelectorAll("h2").length).toBe(40);
    expect(page.querySelectorAll("li").length).toBe(80);
    expect(frames(page).length).toBe(40);
    expect([...frames(page)].every(copyButton)).toBe(true);
    expect(page.textContent).not.toContain("```");
    await waitFor(() => expect(coloured(frames(page)[39])).toBe(true));
  });
});

describe("an entry past a bound on its prose", () => {
  const paragraphs = (count: number) =>
    Array.from({ length: count }, (_, i) => `Paragraph ${i} of the **notes**, with \`code\` and more words.`);

  it("keeps its code blocks in their frames and whole, its prose as written and copied whole", async () => {
    const file = csharpFile(600);
    const after = paragraphs(Math.ceil(ROW_MAX_TEXT / 40)).join("\n\n");
    const content = `Here is the add-in:\n\n${file}\n${after}`;
    render(<MarkdownContent content={content} />);
    const form = await screen.findByTestId("plain-form", undefined, { timeout: 15_000 });
    expect(form).toHaveAttribute("data-fallback", "text");
    const frame = form.querySelector("[data-streamdown=code-block]")!;
    expect(frame.querySelector("[data-streamdown=code-block-copy-button]")).not.toBeNull();
    // The whole file, past the characters a plain text shows.
    const code = file.slice("```csharp\n".length, -"\n```\n".length);
    expect(code.length).toBeGreaterThan(PLAIN_SHOWN_CHARS);
    expect(frame.querySelector("pre")!.textContent).toBe(code);
    expect(form.textContent).toContain("Here is the add-in:");
    expect(form.textContent).toContain("Paragraph 0 of the **notes**, with `code`");
    expect(form.textContent).not.toContain("```");
    expect(form).toHaveTextContent(/more characters not shown/);
    const selection = document.getSelection()!;
    selection.selectAllChildren(form);
    expect(copiedText(selection)).toBe(content);
  });

  it("draws the code blocks past its room for frames in the code font, never as fence lines", async () => {
    const count = ROW_MAX_NODES / FRAME_NODES;
    render(<MarkdownContent content={"```\nx\n```\n".repeat(count)} />);
    const form = await screen.findByTestId("plain-form", undefined, { timeout: 15_000 });
    const framed = form.querySelectorAll("[data-streamdown=code-block]").length;
    expect(framed).toBeGreaterThan(0);
    expect(framed).toBeLessThanOrEqual(count / 2);
    expect(form.querySelectorAll("pre[data-frame=none]").length).toBe(count - framed);
    expect(form.textContent).not.toContain("```");
  });

  it("draws a code block past the entry's room for code in part, its copy button copying it whole", async () => {
    const code = Array.from({ length: ROW_MAX_CODE_TEXT / 20 }, (_, i) => `value_${i} = ${i} * 2`).join("\n");
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const page = await markdown("```python\n" + code + "\n```\n");
    const frame = page.querySelector("[data-streamdown=code-block]")!;
    expect(frame).toHaveAttribute("data-cut");
    const shown = frame.querySelector("pre")!.textContent!;
    expect(code.startsWith(shown)).toBe(true);
    expect(shown.length).toBeLessThanOrEqual(ROW_MAX_CODE_TEXT);
    expect(screen.getByTestId("code-cut-note")).toHaveTextContent(
      `${(code.length - shown.length).toLocaleString("en-US")} more characters not shown`,
    );
    act(() => (frame.querySelector("[data-streamdown=code-block-copy-button]") as HTMLButtonElement).click());
    await waitFor(() => expect(writeText).toHaveBeenCalledWith(code));
  });
});

// What an entry's drawing weighs, by kind (prose, code, a formula's text, frames), and what is
// drawn where an entry is past a bound: ordinary long answers in full, and past a bound only
// what costs falls back.
import { act, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { colouredByClass, markdown as drawnMarkdown } from "./fixtures/drawnEntries";
import { csharpFile, pythonStep, rubyFile, walkthrough } from "./fixtures/longAnswers";
import { installInPageRenderer } from "../../test/renderWorkerDouble";
import { MarkdownContent } from "./MarkdownContent";
import { copiedText } from "./copying";
import { FORMULA_MAX_TEXT, FRAME_NODES, ROW_MAX_NODES, ROW_MAX_TEXT, WINDOWED_TEXT_CHARS } from "./renderBudget";
import { drawnLine, scrolledTo } from "./fixtures/codeWindows";

const coloured = (block: Element) => [...block.querySelectorAll("pre code span")].some(colouredByClass);
// The worker's work on these entries takes seconds on a busy machine: waits only catch a hang.
const HANG_MS = 120_000;
const markdown = (content: string) => drawnMarkdown(content, HANG_MS);

// A formula's text is laid out like the entry's prose and weighed with it: KaTeX draws a run of
// letters as one element whatever its length.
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
    ["within its bound", `Then $$${letters(FORMULA_MAX_TEXT - 20)}$$ holds.`, "typeset"],
    ["past its bound", `Then $$${letters(FORMULA_MAX_TEXT + 10)}$$ holds.`, "code"],
    ["of 200,000 letters", `Then $$${letters(200_000)}$$ holds.`, "plain"],
    ["of 200,000 letters in a block of its own", `$$\n${letters(200_000)}\n$$`, "code block"],
    [
      "in formulas that together pass the entry's bound on text",
      Array.from(
        { length: Math.ceil(ROW_MAX_TEXT / (FORMULA_MAX_TEXT - 20)) + 1 },
        () => `$$${letters(FORMULA_MAX_TEXT - 20)}$$`,
      ).join("\n\n"),
      "plain",
    ],
    [
      "changing direction past the entry's bound, in formulas within their own",
      Array.from({ length: 6 }, () => `$$${turning(900)}$$`).join("\n\n"),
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
      await screen.findByTestId("markdown-plain", undefined, { timeout: HANG_MS });
      expect(document.querySelector(".katex")).toBeNull();
      return;
    }
    const page = document.body;
    await waitFor(() => expect(page.querySelector(".markdown-content")).not.toBeNull(), { timeout: HANG_MS });
    if (drawing === "typeset") {
      await waitFor(() => expect(page.querySelector(".katex")).not.toBeNull());
      return;
    }
    expect(page.querySelector(".katex")).toBeNull();
    if (drawing === "code") expect(page.querySelector("p code")).not.toBeNull();
    else {
      // Code text in its frame, a window over its one line, copied whole.
      const block = page.querySelector("[data-streamdown=code-block]")!;
      expect(block.querySelector("pre")).toHaveAttribute("data-lines", "1");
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
    expect(page.textContent).not.toContain("```");
    await waitFor(() => expect(coloured(frame)).toBe(true));
    // Its last line is there once the body is scrolled to it, coloured too.
    const last = lastCodeLine(content.replace(/\n\n2\. Run it\.\n$/, ""));
    const lines = Number(frame.querySelector("pre")!.getAttribute("data-lines"));
    const line = await scrolledTo(frame, lines - 1);
    expect(line.textContent!.trim()).toBe(last);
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
    const form = await screen.findByTestId("plain-form", undefined, { timeout: HANG_MS });
    expect(form).toHaveAttribute("data-fallback", "text");
    const frame = form.querySelector("[data-streamdown=code-block]")!;
    expect(frame.querySelector("[data-streamdown=code-block-copy-button]")).not.toBeNull();
    // The whole file, every line of it there to scroll to.
    const code = file.slice("```csharp\n".length, -"\n```\n".length);
    expect(frame.querySelector("pre")).toHaveAttribute("data-lines", String(code.split("\n").length));
    expect(form.textContent).toContain("Here is the add-in:");
    // The prose after it is long: a window over its lines, none of it cut.
    expect(after.length).toBeGreaterThan(WINDOWED_TEXT_CHARS);
    const window = form.querySelector("[data-windowed]")!;
    expect(window.textContent).toContain("Paragraph 0 of the **notes**, with `code`");
    expect(form.textContent).not.toContain("```");
    expect(form).not.toHaveTextContent(/not shown/);
    const selection = document.getSelection()!;
    selection.selectAllChildren(window);
    expect(copiedText(selection)).toBe(after);
    selection.selectAllChildren(form);
    expect(copiedText(selection)).toBe(content);
  });

  it("draws the code blocks past its room for frames in the code font, never as fence lines", async () => {
    const count = ROW_MAX_NODES / FRAME_NODES;
    render(<MarkdownContent content={"```\nx\n```\n".repeat(count)} />);
    const form = await screen.findByTestId("plain-form", undefined, { timeout: HANG_MS });
    const framed = form.querySelectorAll("[data-streamdown=code-block]").length;
    expect(framed).toBeGreaterThan(0);
    expect(framed).toBeLessThanOrEqual(count / 2);
    expect(form.querySelectorAll("[data-frame=none]").length).toBe(count - framed);
    expect(form.textContent).not.toContain("```");
  });
});

describe("a code block drawn before its colours", () => {
  it("keeps the text selected in it as its colours come", async () => {
    let colour: (value?: unknown) => void = () => {};
    installInPageRenderer(undefined, 30_000, {}, new Promise((resolve) => (colour = resolve)));
    const page = await markdown("```python\nvalue = compute(1)\nother = value * 2\n```\n");
    const frame = page.querySelector("[data-streamdown=code-block]")!;
    expect(frame).toHaveAttribute("data-colouring");
    const selection = document.getSelection()!;
    selection.setBaseAndExtent(drawnLine(frame, 0).firstChild!, 2, drawnLine(frame, 1).firstChild!, 5);
    document.dispatchEvent(new Event("selectionchange"));
    expect(copiedText(selection)).toBe("lue = compute(1)\nother");
    colour();
    await waitFor(() => expect(coloured(frame)).toBe(true));
    expect(frame).not.toHaveAttribute("data-colouring");
    expect(selection.isCollapsed).toBe(false);
    expect(copiedText(selection)).toBe("lue = compute(1)\nother");
  });
});

describe("a code block of any length", () => {
  const code = Array.from({ length: 100_000 }, (_, i) => `value_${i} = compute(${i}) * 2  # step`).join("\n");

  it("is a window over its lines: those in view are drawn, its end is reached by scrolling, its copy button copies it whole", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const page = await markdown("```python\n" + code + "\n```\n");
    const frame = page.querySelector("[data-streamdown=code-block]")!;
    expect(frame.querySelector("pre")).toHaveAttribute("data-lines", "100000");
    // The lines in the box and a margin, not the file.
    expect(frame.querySelectorAll("[data-line]").length).toBeLessThan(200);
    expect((await scrolledTo(frame, 99_999)).textContent).toBe("value_99999 = compute(99999) * 2  # step");
    expect(frame.querySelectorAll("[data-line]").length).toBeLessThan(200);
    act(() => (frame.querySelector("[data-streamdown=code-block-copy-button]") as HTMLButtonElement).click());
    await waitFor(() => expect(writeText).toHaveBeenCalledWith(code));
  });

  it("copies the lines a selection dragged through it holds, those scrolled out of view included", async () => {
    const page = await markdown("```python\n" + code + "\n```\n");
    const frame = page.querySelector("[data-streamdown=code-block]")!;
    const selection = document.getSelection()!;
    const start = drawnLine(frame, 3).firstChild!;
    selection.setBaseAndExtent(start, 6, start, 6);
    document.dispatchEvent(new Event("selectionchange"));
    const end = await scrolledTo(frame, 5_000);
    // The line the selection began in stays drawn, far out of view.
    expect(drawnLine(frame, 3)).not.toBeNull();
    selection.setBaseAndExtent(drawnLine(frame, 3).firstChild!, 6, end.firstChild!, 7);
    document.dispatchEvent(new Event("selectionchange"));
    const lines = code.split("\n");
    expect(copiedText(selection)).toBe(
      [lines[3].slice(6), ...lines.slice(4, 5_000), lines[5_000].slice(0, 7)].join("\n"),
    );
  });
});

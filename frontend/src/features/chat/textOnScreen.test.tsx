// Text the window lays out in either path, Markdown or plain: runs of marks, long words and
// changes of writing direction are bounded on screen, and copied as written.
import { render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { installPlainRenderer } from "../../test/renderWorkerDouble";
import { MarkdownContent } from "./MarkdownContent";
import { copiedText } from "./copying";
import { boundText, directionBound, MAX_ATTACHED, MAX_DIRECTION_CHANGES } from "./textBounds";

// The element of a drawn entry that `where` selects. (A failed check prints the page, which
// takes seconds with these texts: the wait throws a short error of its own.)
async function drawnAt(content: string, where: string): Promise<Element> {
  render(<MarkdownContent content={content} />);
  await waitFor(() => {
    if (!document.querySelector(where)) throw new Error(`no ${where} yet`);
  });
  return document.querySelector(where)!;
}

describe("combining marks", () => {
  const accents = "\u0301".repeat(19_990);
  const word = "a" + accents;

  it.each([
    ["as Markdown", `Accented: ${word} done.`, ".markdown-content"],
    ["as plain text", `${word}\n${"line\n".repeat(12_000)}`, "[data-testid=plain-text]"],
  ])("are bounded on screen and copied whole, %s", async (_, content, where) => {
    const shown = await drawnAt(content, where);
    const marks = (shown.textContent!.match(/\u0301/g) ?? []).length;
    expect(marks).toBe(MAX_ATTACHED);
    expect(shown).toHaveTextContent("19,960 more marks not shown");
    const selection = document.getSelection()!;
    selection.selectAllChildren(shown);
    expect(copiedText(selection)).toContain(word);
  });
});

describe("a word of thousands of letters", () => {
  // Latin and Hebrew letters, the direction changing 2,000 times in each word.
  const word = ("a".repeat(9) + "\u05d0").repeat(1_000);
  const flags = "\u{1F1EB}\u{1F1F7}".repeat(120);

  it.each([
    ["as Markdown", `Mixed: ${word} then \`${word}\` done.`, ".markdown-content"],
    ["as plain text", `${word}\n${"line\n".repeat(12_000)}`, "[data-testid=plain-text]"],
  ])("may break every 100 letters on screen and is copied whole, %s", async (_, content, where) => {
    const shown = await drawnAt(content, where);
    expect(shown.querySelectorAll("wbr").length).toBeGreaterThanOrEqual(9);
    // No run of letters on screen is longer than a place to break allows.
    const walker = document.createTreeWalker(shown, NodeFilter.SHOW_TEXT);
    for (let text = walker.nextNode(); text; text = walker.nextNode())
      expect(Math.max(0, ...(text.nodeValue!.match(/\S+/gu) ?? []).map((run) => [...run].length))).toBeLessThanOrEqual(
        100,
      );
    const selection = document.getSelection()!;
    selection.selectAllChildren(shown);
    expect(copiedText(selection) ?? selection.toString()).toContain(word);
  });

  it("is broken between characters, never inside one", () => {
    const text = `${flags} ${"e\u0301".repeat(200)}`;
    const pieces = boundText(text);
    const texts = pieces.filter((piece): piece is string => typeof piece === "string");
    expect(pieces.length).toBeGreaterThan(texts.length);
    expect(texts.join("")).toBe(text);
    const flagLetters = (piece: string) => [...piece].filter((c) => /[\u{1F1E6}-\u{1F1FF}]/u.test(c)).length;
    for (const piece of texts) {
      expect(piece).not.toMatch(/^\u0301/);
      expect(flagLetters(piece) % 2).toBe(0);
    }
  });
});

describe("changes of writing direction", () => {
  it.each([
    ["left to right only", "abc 123 déjà vu 東京", 0],
    ["Hebrew with a Latin word", "שלום abc שלום", 2],
    ["digits among Hebrew", "א1א", 2],
    ["marks, spaces and punctuation", "א\u05b0, — «א»! a", 1],
    ["Arabic and its digits", "abc مرحبا ١٢٣", 1],
    ["right to left beyond the basic plane", "a\u{10900}b", 2],
  ])("are counted: %s", (_, text, changes) => {
    expect(directionBound(text).changes).toBe(changes);
  });

  it("end the drawing before the one past the bound", () => {
    const text = "a\u05d0".repeat(10);
    const { end } = directionBound(text, 5);
    expect(directionBound(text.slice(0, end)).changes).toBe(5);
    expect(directionBound(text.slice(0, end + 1)).changes).toBe(6);
  });

  it("past the bound make the entry plain text, a window over its lines, and copied whole", async () => {
    const content = "a\u05d0".repeat(6_000);
    render(<MarkdownContent content={content} />);
    // On a busy machine the parse may first run past its time: that plain drawing is only for
    // now, and the entry is drawn again once the window rests.
    await waitFor(() => expect(screen.getByTestId("markdown-plain").dataset.reason).toBe("direction"), {
      timeout: 60_000,
    });
    const plain = within(screen.getByTestId("markdown-plain")).getByTestId("plain-text");
    expect(plain).toHaveAttribute("data-windowed");
    // Each piece on screen holds a hundred changes at most: the window's drawn pieces together
    // far fewer than a drawn text may.
    const pieces = [...plain.querySelectorAll("[data-at]")];
    expect(pieces.length).toBeGreaterThan(0);
    for (const piece of pieces) expect(directionBound(piece.textContent!).changes).toBeLessThanOrEqual(100);
    expect(pieces.reduce((sum, p) => sum + directionBound(p.textContent!).changes, 0)).toBeLessThan(
      MAX_DIRECTION_CHANGES,
    );
    const selection = document.getSelection()!;
    selection.selectAllChildren(plain);
    expect(copiedText(selection)).toBe(content);
  });
});

it("runs of tabs are bounded on screen and copied whole", async () => {
  const content = "x" + "\t".repeat(528_000);
  installPlainRenderer();
  render(<MarkdownContent content={content} />);
  const shown = await screen.findByTestId("plain-text");
  expect((shown.textContent!.match(/\t/g) ?? []).length).toBe(MAX_ATTACHED);
  expect(shown).toHaveTextContent("527,970 more tabs not shown");
  const selection = document.getSelection()!;
  selection.selectAllChildren(shown);
  expect(copiedText(selection)).toBe(content);
});

import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { CodeHighlighterPlugin, HighlightOptions, HighlightResult } from "streamdown";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { MarkdownContent } from "./MarkdownContent";
import { previewParts } from "./MarkdownPreview";
import { HIGHLIGHT_MAX_CHARS, RenderPacer, RenderPacerContext, pacedHighlighter } from "./renderPacer";
import { AT_ONCE_MAX_CHARS } from "./useDrawingMode";
import { SnapshotCache } from "./renderSnapshots";
import { installPageApiDouble } from "../../test/pageApiDouble";

describe("the render pacer", () => {
  let clock = 0;
  const pacer = () => new RenderPacer(100, () => clock);
  beforeEach(() => {
    vi.useFakeTimers();
    clock = 1000;
  });
  afterEach(() => vi.useRealTimers());
  const advance = (ms: number) => {
    clock += ms;
    vi.advanceTimersByTime(ms);
  };

  it("tells a scroll from a single jump, and a scroll that rests", () => {
    const p = pacer();
    expect(p.scrolling).toBe(false);
    p.noteScroll();
    expect(p.scrolling).toBe(false); // one jump
    advance(16);
    p.noteScroll();
    expect(p.scrolling).toBe(true);
    advance(99);
    expect(p.scrolling).toBe(true);
    advance(1);
    expect(p.scrolling).toBe(false);
    advance(500);
    p.noteScroll(); // a new jump long after the last
    expect(p.scrolling).toBe(false);
  });

  it("runs deferred work once the list rests, newest first, one piece per task", () => {
    const p = pacer();
    const ran: string[] = [];
    p.noteScroll();
    advance(10);
    p.noteScroll();
    p.defer(() => ran.push("a"));
    p.defer(() => ran.push("b"));
    const withdraw = p.defer(() => ran.push("gone"));
    p.defer(() => ran.push("c"));
    withdraw();
    advance(50);
    p.noteScroll(); // still scrolling: the rest starts again
    advance(99);
    expect(ran).toEqual([]);
    advance(1);
    expect(ran).toEqual(["c"]);
    vi.advanceTimersToNextTimer();
    expect(ran).toEqual(["c", "b"]);
    vi.advanceTimersToNextTimer();
    expect(ran).toEqual(["c", "b", "a"]);
  });

  it("keeps going after a piece of work fails", () => {
    const p = pacer();
    const ran: string[] = [];
    p.defer(() => ran.push("after"));
    p.defer(() => {
      throw new Error("broken row");
    });
    expect(() => vi.advanceTimersToNextTimer()).toThrow("broken row");
    vi.advanceTimersToNextTimer();
    expect(ran).toEqual(["after"]);
  });
});

describe("the paced highlighter", () => {
  const result = (code: string): HighlightResult => ({ tokens: [[{ content: code, color: "#123456" }]] });
  // A highlighter that answers later, like the real one on first use of a language.
  const slowPlugin = () => {
    const calls: string[] = [];
    const plugin: CodeHighlighterPlugin = {
      name: "shiki",
      type: "code-highlighter",
      getSupportedLanguages: () => [],
      getThemes: () => ["github-light", "github-dark"],
      supportsLanguage: () => true,
      highlight(options, callback) {
        calls.push(options.code);
        queueMicrotask(() => callback?.(result(options.code)));
        return null;
      },
    };
    return { plugin, calls };
  };
  const options = (code: string, isIncomplete = false): HighlightOptions => ({
    code,
    language: "python",
    themes: ["github-light", "github-dark"],
    isIncomplete,
  });

  it("highlights new code only after the list rests, then hands the result out at once", async () => {
    vi.useFakeTimers();
    try {
      let clock = 0;
      const pacer = new RenderPacer(100, () => clock);
      const { plugin, calls } = slowPlugin();
      const paced = pacedHighlighter(plugin, pacer);
      const got: HighlightResult[] = [];
      pacer.noteScroll();
      clock = 10;
      pacer.noteScroll();
      expect(paced.highlight(options("a = 1"), (r) => got.push(r))).toBeNull();
      expect(calls).toEqual([]);
      clock = 110;
      await vi.advanceTimersByTimeAsync(100);
      expect(calls).toEqual(["a = 1"]);
      expect(got).toEqual([result("a = 1")]);
      // Known code: at once, without asking the highlighter again.
      expect(paced.highlight(options("a = 1"), () => {})).toEqual(result("a = 1"));
      // Changed code is new code.
      expect(paced.highlight(options("a = 2"), () => {})).toBeNull();
      // Code still being written is not held back.
      paced.highlight(options("b = ", true), () => {});
      expect(calls).toEqual(["a = 1", "b = "]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("leaves a block too long to highlight in one go uncoloured", async () => {
    const pacer = new RenderPacer(0);
    const { plugin, calls } = slowPlugin();
    const paced = pacedHighlighter(plugin, pacer);
    const long = "x = 1\n".repeat(HIGHLIGHT_MAX_CHARS / 6 + 1);
    const got: HighlightResult[] = [];
    expect(paced.highlight(options(long), (r) => got.push(r))).toBeNull();
    expect(paced.highlight(options(long, true), (r) => got.push(r))).toBeNull();
    await new Promise((done) => setTimeout(done, 20));
    expect(calls).toEqual([]);
    expect(got).toEqual([]);
  });

  it("forgets the least recently used highlights past its size", async () => {
    const pacer = new RenderPacer(0);
    const { plugin, calls } = slowPlugin();
    const paced = pacedHighlighter(plugin, pacer, 2);
    for (const code of ["a", "b", "a", "c"]) {
      await new Promise<void>((resolve) => {
        if (paced.highlight(options(code), () => resolve())) resolve();
      });
    }
    expect(calls).toEqual(["a", "b", "c"]);
    expect(paced.highlight(options("a"), () => {})).not.toBeNull();
    expect(paced.highlight(options("b"), () => {})).toBeNull();
  });
});

describe("the kept drawings", () => {
  it("drop the least recently used first, by size", () => {
    const cache = new SnapshotCache(25);
    cache.set("a", "x".repeat(9));
    cache.set("b", "y".repeat(9));
    expect(cache.get("a")).toBe("x".repeat(9)); // a is now the most recent
    cache.set("c", "z".repeat(9));
    expect(cache.get("b")).toBeUndefined();
    expect(cache.get("a")).toBeDefined();
    cache.set("d", "w".repeat(40)); // larger than the whole cache: not kept, nothing lost
    expect(cache.get("d")).toBeUndefined();
    expect(cache.get("c")).toBeDefined();
  });
});

describe("the quick preview of an entry", () => {
  it.each([
    ["plain text", "Hello\nthere", [{ kind: "text", text: "Hello\nthere" }]],
    [
      "paragraphs",
      "One\n\n  \nTwo",
      [
        { kind: "text", text: "One" },
        { kind: "text", text: "Two" },
      ],
    ],
    [
      "text, code, text",
      "Step 1:\n\n```Python\nimport bpy\n\nx = 1\n```\nDone",
      [
        { kind: "text", text: "Step 1:" },
        { kind: "code", code: "import bpy\n\nx = 1", language: "python" },
        { kind: "text", text: "Done" },
      ],
    ],
    [
      "a longer fence holds a shorter one",
      "~~~~md\n```\ninner\n```\n~~~~",
      [{ kind: "code", code: "```\ninner\n```", language: "md" }],
    ],
    ["an unclosed block", "```\nstill coming", [{ kind: "code", code: "still coming", language: "" }]],
  ])("%s", (_name, content, parts) => {
    expect(previewParts(content)).toEqual(parts);
  });
});

describe("a chat entry in a scrolling list", () => {
  // The renderer is fetched on first use; a loaded machine may take a while.
  beforeAll(() => import("./MarkdownRenderer"), 30_000);
  const ENTRY = "Step **7**: changed the tool.\n\n```python\nimport bpy\nx = 7\n```\n";
  // A list that scrolls until the test lets it rest.
  let clock = 0;
  const rest = () => (clock += 1000);
  const scrolled = () => {
    const pacer = new RenderPacer(50, () => clock);
    pacer.noteScroll();
    pacer.noteScroll();
    return pacer;
  };
  const entry = (pacer: RenderPacer, content: string, paced = true) => (
    <RenderPacerContext.Provider value={pacer}>
      <div data-testid="row">
        <MarkdownContent content={content} paced={paced} />
      </div>
    </RenderPacerContext.Provider>
  );
  const highlighted = () =>
    [...document.querySelectorAll<HTMLElement>("[data-streamdown=code-block-body] pre")].some(
      (pre) => pre.style.getPropertyValue("--sdm-fg") !== "inherit",
    );

  it("is previewed while the list scrolls, then rendered in full and highlighted once it rests", async () => {
    const pacer = scrolled();
    render(entry(pacer, ENTRY));
    const preview = await screen.findByTestId("markdown-preview");
    expect(preview).toHaveTextContent("Step **7**: changed the tool.");
    expect(preview.querySelector("[data-streamdown=code-block]")).toHaveTextContent("import bpy");
    expect(preview.querySelector("[data-streamdown=code-block-copy-button]")).not.toBeNull();

    rest();
    await waitFor(() => expect(document.querySelector("[data-streamdown=strong]")).toHaveTextContent("7"));
    expect(screen.queryByTestId("markdown-preview")).toBeNull();
    await waitFor(() => expect(highlighted()).toBe(true), { timeout: 15_000 });
  });

  it("the newest entry and entries outside a list are rendered in full at once", async () => {
    render(entry(scrolled(), "Newest **entry**", false));
    await waitFor(() => expect(document.querySelector("[data-streamdown=strong]")).toHaveTextContent("entry"));
    expect(screen.queryByTestId("markdown-preview")).toBeNull();
  });

  it.each([
    ["the newest entry", false],
    ["an entry without a kept drawing that comes into view", true],
  ])("a long one, %s, is drawn cheaply first, then in full without the list moving", async (_, paced) => {
    const long = `Long **entry**\n\n${"A sentence of the answer. ".repeat(AT_ONCE_MAX_CHARS / 25)}\n`;
    render(entry(new RenderPacer(0), long, paced));
    expect(screen.getByTestId("markdown-preview")).toHaveTextContent("Long **entry**");
    await waitFor(() => expect(document.querySelector("[data-streamdown=strong]")).toHaveTextContent("entry"));
    expect(screen.queryByTestId("markdown-preview")).toBeNull();
  });

  it("a drawing whose only uncoloured code is too long to highlight is still kept", async () => {
    const content = `Kept **long**\n\n\`\`\`python\n${"y = 2\n".repeat(HIGHLIGHT_MAX_CHARS / 6 + 1)}\`\`\`\n`;
    const first = render(entry(new RenderPacer(0), content));
    await waitFor(() => expect(document.querySelector("[data-streamdown=code-block-body] pre")).not.toBeNull(), {
      timeout: 15_000,
    });
    await waitFor(() => expect(screen.queryByTestId("markdown-preview")).toBeNull());
    const drawn = first.getByTestId("row").innerHTML;
    first.unmount();

    const again = render(entry(scrolled(), content));
    expect(again.getByTestId("row").innerHTML).toBe(drawn);
    await act(async () => {});
  });

  it("comes back as it was last drawn, and a changed text is drawn anew", async () => {
    const content = "Kept **entry** 1\n\n```python\nkept = 1\n```\n";
    const first = render(entry(new RenderPacer(0), content));
    await waitFor(() => expect(highlighted()).toBe(true), { timeout: 15_000 });
    const drawn = first.getByTestId("row").innerHTML;
    first.unmount();

    const pacer = scrolled();
    const again = render(entry(pacer, content));
    expect(again.getByTestId("row").innerHTML).toBe(drawn);
    again.unmount();

    const changed = render(entry(scrolled(), content.replace("1", "2")));
    expect(changed.getByTestId("row").innerHTML).not.toBe(drawn);
    await act(async () => {});
  });

  it("a link in a kept drawing opens in the system browser, never in the window", async () => {
    const api = installPageApiDouble({ "plugin:opener|open_url": null });
    const content = "See [the manual](https://docs.example.test/a) and\n\n```python\nlinked = 1\n```\n";
    const first = render(entry(new RenderPacer(0), content));
    await waitFor(() => expect(highlighted()).toBe(true), { timeout: 15_000 });
    first.unmount();

    const again = render(entry(scrolled(), content));
    const link = again.getByRole("link", { name: "the manual" });
    expect(fireEvent.click(link)).toBe(false); // the window does not follow it
    await waitFor(() =>
      expect(api.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://docs.example.test/a" }]),
    );
  });

  it("a kept drawing gives way to the full rendering only once its code is highlighted", async () => {
    const content = "Swapped **entry**\n\n```python\nswapped = 3\n```\n";
    const first = render(entry(new RenderPacer(0), content));
    await waitFor(() => expect(highlighted()).toBe(true), { timeout: 15_000 });
    first.unmount();

    // Every drawing in view along the way has its code coloured.
    const uncoloured: string[] = [];
    const watch = new MutationObserver(() => {
      for (const pre of document.querySelectorAll<HTMLElement>("[data-streamdown=code-block-body] pre"))
        if (!pre.closest("[style*=none]") && pre.style.getPropertyValue("--sdm-fg") === "inherit")
          uncoloured.push(pre.textContent ?? "");
    });
    watch.observe(document.body, { subtree: true, childList: true, attributes: true });
    const again = render(entry(new RenderPacer(0), content)); // a fresh list: nothing highlighted yet
    const row = again.getByTestId("row");
    await waitFor(() => expect(row.children).toHaveLength(1));
    await waitFor(() => expect(row.firstElementChild).not.toHaveAttribute("style"));
    watch.disconnect();
    expect(uncoloured).toEqual([]);
    expect(highlighted()).toBe(true);
    expect(row.querySelector("[data-streamdown=strong]")).toHaveTextContent("entry");
  });
});

import { act, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installInPageRenderer, installPlainRenderer } from "../../test/renderWorkerDouble";
import type { ChatMessage } from "../../lib/types";
import { colouredByClass, drawn, markdown, tokenRules } from "./fixtures/drawnEntries";
import { MarkdownContent } from "./MarkdownContent";
import { highlightedHtml, MACRO_DEFINITIONS, renderMarkdown, type Piece } from "./markdownPipeline";
import { lineHtml } from "./highlightedHtml";
import { MessageList } from "./MessageList";
import { useStore } from "../../lib/store";
import { estimateRowHeight } from "./messageText";
import { copiedText } from "./copying";
import { FRAME_NODES, ROW_MAX_MATH_NODES, ROW_MAX_NODES, TEXT_WINDOW_MAX_PX } from "./renderBudget";
import { MATH_ELEMENT } from "./renderedTree";
import { visit } from "unist-util-visit";
import { typesetFormula } from "./mathsTypeset";
import { addTokenClasses } from "./tokenClasses";

const ANSWER = `## Cube Maker

1. Add a cube
   - at the cursor
     - with size \`2\`
2. Name it

> **Note:** run it in *Object Mode*.<br>

| Step | What |
|---|---|
| 1 | \`bpy.ops.mesh.primitive_cube_add\` |

<details><summary>More</summary></details>

A <b>bold</b> idea, then <kbd>Ctrl</kbd>+<kbd>S</kbd>.

\`\`\`python
import bpy
bpy.ops.mesh.primitive_cube_add(size=2)
\`\`\`
`;

const coloured = (block: Element) =>
  [...block.querySelectorAll("pre code span")].some(
    (t) => /--sdm-c: ?#/.test(t.getAttribute("style") ?? "") || colouredByClass(t),
  );

describe("an everyday answer", () => {
  it("is drawn in full: headings, lists, quotes, tables, and coloured code", async () => {
    const page = await markdown(ANSWER);
    expect(page.querySelector("h2")).toHaveTextContent("Cube Maker");
    expect(page.querySelectorAll("ol li ul li").length).toBeGreaterThan(0);
    expect(page.querySelector("table")).toHaveTextContent("bpy.ops.mesh.primitive_cube_add");
    expect(page.querySelector("blockquote br")).not.toBeNull();
    expect(page.querySelector("b")).toHaveTextContent("bold");
    expect(page.querySelectorAll("kbd").length).toBe(2);
    expect(page.textContent).toContain("<details><summary>More</summary></details>");
    await waitFor(() => expect(coloured(page.querySelector("[data-streamdown=code-block]")!)).toBe(true));
  });

  it.each([
    [
      "a list item",
      "1. Save this as `tool.rb`:\n\n   ```ruby\n   model.entities.each { |f| puts f }\n   ```\n2. Load it.",
    ],
    ["a block quote", "> ```ruby\n> model.entities.each { |f| puts f }\n> ```"],
  ])("with code in %s has a coloured code block", async (_, content) => {
    const page = await markdown(content);
    const block = page.querySelector("[data-streamdown=code-block]");
    expect(block).not.toBeNull();
    expect(block).toHaveTextContent("model.entities.each { |f| puts f }");
    expect(page.textContent).not.toContain("```");
    await waitFor(() => expect(coloured(block!)).toBe(true));
  });

  it("with a fence-like line the parser reads as a paragraph keeps it a paragraph", async () => {
    const page = await markdown("``` a`b\n**bold**");
    expect(page.querySelector("[data-streamdown=code-block]")).toBeNull();
    expect(page.querySelector("[data-streamdown=strong]")).toHaveTextContent("bold");
  });
});

describe("highlighted code", () => {
  const token = (content: string, light: string, dark: string, more: Record<string, string> = {}) => ({
    content,
    offset: 0,
    htmlStyle: { color: light, "--shiki-dark": dark, ...more },
  });

  it("gives neighbours of one colour one element, and each colour a class with a light and a dark rule", () => {
    const result = highlightedHtml({
      fg: "#24292e;--shiki-dark:#e1e4e8",
      tokens: [
        [
          token("model", "#E36209", "#FFAB70"),
          token(" ", "#24292E", "#E1E4E8"),
          token("=", "#24292E", "#E1E4E8"),
          token(" ", "#24292E", "#E1E4E8"),
          token("cube", "#E36209", "#FFAB70"),
          token(".", "#24292E", "#E1E4E8"),
          token("size", "#E36209", "#FFAB70"),
          token("  ", "#6A737D", "#6A737D"),
          token("s", "#E36209", "#FFAB70"),
        ],
        [token("# a", "#6A737D", "#6A737D", { "font-style": "italic", "--shiki-dark-font-style": "italic" })],
        [{ content: "<x>", offset: 0, htmlStyle: { color: "#111111", "background-color": "#FFEEEE" } }],
      ],
    });
    const code = document.createElement("code");
    code.innerHTML = result.html;
    // Each line is drawn alone, its elements closed at its end; text in the block's own colours
    // has no element, and blank text joins the element before it.
    expect(code.textContent).toBe("model = cube.size  s\n# a\n<x>\n");
    expect([0, 1, 2].map((line) => lineHtml(result, line))).toEqual([
      expect.stringMatching(/^<span class="lv-t\w+">model <\/span>= <span/),
      expect.stringMatching(/^<span class="lv-t\w+"># a<\/span>$/),
      expect.stringMatching(/^<span [^>]+>&lt;x&gt;<\/span>$/),
    ]);
    expect(lineHtml(result, 3)).toBeUndefined();
    expect([...code.children].map((t) => t.textContent)).toEqual(["model ", "cube", "size  s", "# a", "<x>"]);
    expect(result.classes[result.base!]).toBe("color:#24292e;--shiki-dark:#e1e4e8");
    // A background is the token's own: it keeps its style.
    expect(code.children[4].getAttribute("style")).toBe("--sdm-c:#111111;--sdm-tbg:#FFEEEE");
    addTokenClasses(result.classes);
    const rules = tokenRules();
    const comment = code.children[3].className;
    expect(rules).toMatch(new RegExp(`\\.${comment}\\s*\\{\\s*color:\\s*#6a737d;\\s*font-style:\\s*italic`));
    expect(rules).toMatch(
      new RegExp(
        `prefers-color-scheme: dark\\)\\s*\\{\\s*\\.${comment}\\s*\\{\\s*color:\\s*#6a737d;\\s*font-style:\\s*italic`,
      ),
    );
  });
});

describe("tag-like text", () => {
  it.each([
    ["a path placeholder", "Run blender --python <path>/tool.py in a terminal.", "blender --python <path>/tool.py"],
    ["a name placeholder", "Call it Curve_<length> for each curve.", "Curve_<length>"],
    ["an unclosed element", "Some <b>text and more.\n\nA second paragraph.", "Some <b>text and more."],
    ["a block of HTML", "<details>\n<summary>More</summary>\n\nShown.", "<details>"],
    ["a script", 'Then <script>alert("x")</script> here.', '<script>alert("x")</script>'],
  ])("%s is shown as written", async (_, content, shown) => {
    const page = await markdown(content);
    expect(page.textContent).toContain(shown);
    expect(page.querySelector("script, details")).toBeNull();
  });

  it("does not change the text after it", async () => {
    const page = await markdown("Some <b>text and more.\n\nA second paragraph.");
    expect(page.querySelector("b")).toBeNull();
    expect(page.querySelectorAll("p")[1]).toHaveTextContent("A second paragraph.");
  });

  it.each(["u", "mark", "small", "ins", "s"])("<%s> closed in its paragraph is drawn as the element", async (tag) => {
    const page = await markdown(`Keep <${tag}>this part</${tag}> as it is.`);
    expect(page.querySelector(`p ${tag}`)).toHaveTextContent("this part");
    expect(page.textContent).toBe("Keep this part as it is.");
  });
});

describe("maths", () => {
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

  // Waits until every formula has been put on the page.
  const allPut = async (page: Element) =>
    waitFor(() => expect(page.querySelector("[data-maths-waiting]")).toBeNull(), { timeout: 60_000 });

  it("shares the entry's room: formulas past it are code text, the entry stays Markdown", async () => {
    const source = "\\frac{a}{b}+".repeat(10) + "c";
    const count = Math.floor(ROW_MAX_MATH_NODES / typesetFormula(source, false)!.elements) + 3;
    const content = Array.from({ length: count }, (_, i) => `Sum ${i}: $$${source}$$`).join("\n\n");
    const host = { begin: () => {}, highlighter: async () => null };
    const rendered = await renderMarkdown(content, new Set(), host);
    if (rendered.kind !== "markdown") throw new Error("not Markdown");
    expect(rendered.fallback).toBeUndefined();
    let typeset = 0;
    let code = 0;
    visit(rendered.tree, "element", (element) => {
      if (element.tagName === MATH_ELEMENT) typeset++;
      else if (element.tagName === "code") code++;
    });
    expect(typeset).toBeGreaterThan(0);
    expect(typeset).toBeLessThan(count);
    expect(code).toBe(count - typeset);
  });

  it("of an explanation of 60 everyday formulas are all typeset, each in the window once, a frame's share at a time", async () => {
    const formulas = [
      "R_z(\\theta) = \\begin{pmatrix} \\cos\\theta & -\\sin\\theta \\\\ \\sin\\theta & \\cos\\theta \\end{pmatrix}",
      "C(u) = \\frac{\\sum_{i=0}^{n} N_{i,p}(u)\\, w_i P_i}{\\sum_{i=0}^{n} N_{i,p}(u)\\, w_i}",
      "q \\otimes p = (w_q w_p - \\vec q \\cdot \\vec p,\\; w_q \\vec p + w_p \\vec q + \\vec q \\times \\vec p)",
    ];
    const content = Array.from(
      { length: 30 },
      (_, i) => `With $$t_${i} \\in [0, 1]$$ the step is\n\n$$\n${formulas[i % 3]}\n$$\n`,
    ).join("\n");
    const page = await markdown(content, 30_000);
    // Too many to draw in one frame: some wait as placeholders first.
    expect(page.querySelectorAll("[data-maths-waiting]").length).toBeGreaterThan(0);
    await allPut(page);
    expect(page.querySelectorAll(".katex").length).toBe(60);
    expect(page.querySelector("p code")).toBeNull();
    // Drawn once each, with the source as its text alternative; no MathML copy beside it.
    expect(page.querySelector("math, .katex-mathml")).toBeNull();
    expect(page.querySelector("[role=math]")).toHaveAttribute("aria-label", "t_0 \\in [0, 1]");
  });

  it.each([
    ["nested roots", "\\sqrt{".repeat(400) + "x" + "}".repeat(400)],
    // (Its text is past a formula's bound on text.)
    ["a run of 19,000 letters", "x".repeat(19_000)],
  ])("whose typeset form is too large for the window is drawn as code text: %s", async (_, source) => {
    const page = drawn(`Then $$${source}$$ holds.`);
    await waitFor(() => expect(page.querySelector("p code")?.textContent).toBe(source));
    expect(page.querySelector(".katex")).toBeNull();
  });
});

// Each kind of work made to hang: the time limit ends it and only that piece is drawn plain.
describe("a piece of work past its time", () => {
  const hangOn = (piece: Piece) => installInPageRenderer((p) => p === piece, 50);

  it("in the parse draws the whole entry as plain text", async () => {
    hangOn("parse");
    const content = "# Title\n\nSome **bold** text.";
    render(<MarkdownContent content={content} />);
    await waitFor(() => expect(screen.queryByTestId("markdown-pending")).toBeNull());
    expect(screen.getByTestId("plain-text")).toHaveTextContent("# Title Some **bold** text.");
  });

  // A kind of piece that ran past its time is not tried again in that entry: the others are.
  it("in a formula draws every formula of the entry as code text, its code still coloured", async () => {
    hangOn("math:0");
    const page = drawn("First $$x^2$$ and then $$y^2$$.\n\n```python\nx = 1\n```");
    await waitFor(() => expect(page.querySelectorAll("p code").length).toBe(2));
    expect(page.querySelector("p code")).toHaveTextContent("x^2");
    expect(page.querySelector(".katex")).toBeNull();
    await waitFor(() => expect(coloured(page.querySelector("[data-streamdown=code-block]")!)).toBe(true));
  });

  it("in a code block draws every block of the entry uncoloured, its formulas typeset", async () => {
    hangOn("code:0");
    const page = await markdown("```python\nx = 1\n```\n\n```python\ny = 2\n```\n\nThen $$x^2$$.");
    const blocks = page.querySelectorAll("[data-streamdown=code-block]");
    expect(blocks.length).toBe(2);
    expect(blocks[0]).toHaveTextContent("x = 1");
    await waitFor(() => expect(page.querySelector(".katex")).not.toBeNull());
    expect([...blocks].some(coloured)).toBe(false);
  });

  it("is asked again once the window rests, and drawn in full when it no longer holds the worker", async () => {
    let held = false;
    const holdOnce = (piece: Piece) => piece === "math:0" && !held && (held = true);
    installInPageRenderer(holdOnce, 300);
    const page = drawn("Then $$x^2$$ holds.");
    await waitFor(() => expect(page.querySelector("p code")).toHaveTextContent("x^2"));
    await waitFor(() => expect(page.querySelector(".katex")).not.toBeNull());
    expect(page.querySelector("p code")).toBeNull();
  });

  it("in the parse of an answer larger than the renderings kept for now still draws it, as plain text", async () => {
    hangOn("parse");
    const file = Array.from({ length: 100_000 }, (_, i) => `value_${i} = compute(value_${i - 1}) * 2 + ${i}`);
    const content = "```python\n" + file.join("\n") + "\n```\n";
    expect(content.length).toBeGreaterThan(4_000_000);
    render(<MarkdownContent content={content} />);
    await waitFor(() => expect(screen.queryByTestId("markdown-pending")).toBeNull(), { timeout: 60_000 });
    expect(screen.getByTestId("plain-text")).toHaveAttribute("data-windowed");
  });

  it("leaves the next entry alone", async () => {
    hangOn("parse");
    drawn("Slow *entry*");
    const client = installInPageRenderer();
    const page = await markdown("Next *entry*");
    expect(page.querySelector("em")).toHaveTextContent("entry");
    expect(client).toBeDefined();
  });
});

describe("a diagram", () => {
  // The diagram process, as the page's bridge reaches it.
  const invoke = vi.fn();
  beforeEach(() => Object.assign(window, { __lumivane: { invoke } }));
  afterEach(() => {
    delete (window as { __lumivane?: unknown }).__lumivane;
    invoke.mockReset();
  });
  const DRAWING = { png: "iVBORw0KGgo=", width: 120, height: 40, scale: 1 };

  it("is laid out by the diagram process and drawn as its image, asked for once", async () => {
    let answer: (drawing: typeof DRAWING) => void = () => {};
    invoke.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    const chart = "```mermaid\ngraph TD\nStart --> Done\n```";
    const page = await markdown(chart);
    await waitFor(() => expect(page.querySelector("[data-diagram=drawing]")).not.toBeNull(), { timeout: 60_000 });
    expect(invoke).toHaveBeenCalledWith("plugin:diagram|draw", {
      source: expect.stringContaining("Start --> Done"),
      dark: false,
      scale: 1,
      entry: expect.stringMatching(/^e\d+$/),
    });
    act(() => answer(DRAWING));
    await waitFor(() => expect(page.querySelector("img[data-diagram=drawn]")).not.toBeNull());
    const image = page.querySelector("img[data-diagram=drawn]")!;
    expect(image.getAttribute("src")).toBe("data:image/png;base64,iVBORw0KGgo=");
    expect(image).toHaveAttribute("width", "120");
    expect(page.querySelector("svg[aria-roledescription]")).toBeNull();
    // Drawn again (a row scrolled back): at once, without asking again.
    const again = await markdown(chart);
    expect(again.querySelector("img[data-diagram=drawn]")).not.toBeNull();
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it("beside code is asked for once, as the entry is drawn before its code is coloured", async () => {
    let colour: (value?: unknown) => void = () => {};
    installInPageRenderer(undefined, 30_000, {}, new Promise((resolve) => (colour = resolve)));
    invoke.mockResolvedValue(DRAWING);
    const page = await markdown("```python\nprint(1)\n```\n\n```mermaid\ngraph TD\nA --> B\n```\n");
    // Drawn at once: the code in its frame with its copy button, as written, its colours to come.
    const frame = page.querySelector("[data-streamdown=code-block]")!;
    expect(frame).toHaveAttribute("data-colouring");
    expect(frame.querySelector("[data-streamdown=code-block-copy-button]")).not.toBeNull();
    expect(frame.querySelector("pre")).toHaveTextContent("print(1)");
    expect(coloured(frame)).toBe(false);
    await waitFor(() => expect(page.querySelector("img[data-diagram=drawn]")).not.toBeNull(), { timeout: 60_000 });
    // The colours come into the same frame; the diagram is not asked again.
    colour();
    await waitFor(() => expect(coloured(frame)).toBe(true), { timeout: 60_000 });
    expect(page.querySelector("[data-streamdown=code-block]")).toBe(frame);
    expect(frame).not.toHaveAttribute("data-colouring");
    expect(page.querySelector("img[data-diagram=drawn]")).not.toBeNull();
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["refused as too large for the window", () => Promise.resolve({ refused: "9000 elements" })],
    ["refused for an error of its own", () => Promise.reject("Parse error on line 2")],
    ["not drawn in time, for now", () => Promise.resolve({ later: "the diagram took too long to draw" })],
  ])("%s is shown as its source", async (_, reply) => {
    invoke.mockImplementation(reply);
    const page = await markdown("```mermaid\ngraph LR\nOnly --> Source\n```");
    await waitFor(() => expect(page.querySelector("[data-diagram=source]")).not.toBeNull(), { timeout: 60_000 });
    expect(page.querySelector("[data-diagram=source]")).toHaveTextContent("Only --> Source");
    expect(page.querySelector("img")).toBeNull();
  });

  it("too large to lay out is shown as its source", async () => {
    // Asked for as the entry arrives, the diagram process refuses it too.
    invoke.mockResolvedValue({ refused: "a diagram of more than 400 parts" });
    const left = Array.from({ length: 22 }, (_, i) => `a${i}`).join(" & ");
    const right = Array.from({ length: 22 }, (_, i) => `b${i}`).join(" & ");
    const page = await markdown("```mermaid\ngraph TD\n" + `${left} --> ${right}` + "\n```");
    await waitFor(() => expect(page.querySelector("[data-diagram=source]")).not.toBeNull(), { timeout: 60_000 });
    expect(page.querySelector("[data-diagram=source]")).toHaveTextContent("a0 & a1");
  });
});

describe("an entry whose drawing would cost the window too much", () => {
  it("with a fence line of 100,000 letters is a code block without a language", async () => {
    const page = await markdown("```" + "py".repeat(50_000) + " and more\nx = 1\n```\n");
    await waitFor(() => expect(page.querySelector("[data-streamdown=code-block]")).not.toBeNull());
    expect(page.querySelector("pre")).toHaveTextContent("x = 1");
    expect(page.innerHTML.length).toBeLessThan(5_000);
  });

  it.each([
    ["a table of many cells", "| a | b | c |\n|---|---|---|\n" + "| 1 | 2 | 3 |\n".repeat(ROW_MAX_NODES / 8)],
    ["1 MB of prose", "Some words in a sentence. ".repeat(40_000)],
  ])("%s is drawn as plain text", async (_, content) => {
    render(<MarkdownContent content={content} />);
    // Found too costly, not merely drawn plain while the worker works or the renderer loads.
    const found = await screen.findByTestId("markdown-plain", undefined, { timeout: 60_000 });
    expect(within(found).getByTestId("plain-text").textContent!.startsWith(content.slice(0, 100))).toBe(true);
  });

  it("is weighed with the frame the page draws around each code block", async () => {
    const page = await markdown("```python\nx = 1\n```\n");
    const frame = page.querySelector("[data-streamdown=code-block]")!;
    const nodes = (root: Node) => {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
      let count = 1;
      while (walker.nextNode()) count++;
      return count;
    };
    expect(nodes(frame) - nodes(frame.querySelector("pre")!)).toBeLessThanOrEqual(FRAME_NODES);
  });

  it.each([
    ["a 10 MB line", "x".repeat(10_000_000)],
    ["deep nesting", ">".repeat(20_000) + " deep"],
  ])(
    "%s is a window over its text: its beginning in view, its end reached by scrolling, copied whole",
    async (_, content) => {
      installPlainRenderer();
      render(<MarkdownContent content={content} />);
      const plain = await screen.findByTestId("plain-text");
      expect(plain).toHaveAttribute("data-windowed");
      await waitFor(() => expect(plain.querySelector("[data-at='0']")).not.toBeNull());
      expect(plain.textContent!.startsWith(content.slice(0, 100))).toBe(true);
      // Only what the box shows, and a margin.
      expect(plain.textContent!.length).toBeLessThan(100_000);
      const box = plain.querySelector<HTMLElement>("[data-text-window]")!;
      const last = Number(box.dataset.textWindow) - 1;
      box.scrollTop = 1e9;
      box.dispatchEvent(new Event("scroll"));
      await waitFor(() => expect(box.querySelector(`[data-piece="${last}"]`)).not.toBeNull());
      const end = box.querySelector(`[data-piece="${last}"]`)!;
      expect(end.textContent).toBe(content.slice(Number(end.getAttribute("data-at"))));
      const selection = document.getSelection()!;
      selection.selectAllChildren(plain);
      expect(copiedText(selection)).toBe(content);
    },
  );

  it("is copied whole when all of it is selected, and a part as it is", async () => {
    installPlainRenderer();
    const content = "line of text\n".repeat(5_000);
    render(
      <div data-testid="chat">
        <p>Before</p>
        <MarkdownContent content={content} />
        <p>After</p>
      </div>,
    );
    const selection = document.getSelection()!;
    selection.selectAllChildren(await screen.findByTestId("plain-text"));
    expect(copiedText(selection)).toBe(content);
    selection.selectAllChildren(screen.getByTestId("chat"));
    const copied = copiedText(selection)!;
    expect(copied).toContain(content);
    expect(copied.indexOf("Before")).toBeLessThan(copied.indexOf(content));
    expect(copied.indexOf("After")).toBeGreaterThan(copied.indexOf(content) + content.length - 1);
    // A part of a line is copied as it is.
    const piece = await waitFor(() => screen.getByTestId("plain-text").querySelector("[data-at='0']")!.firstChild!);
    selection.setBaseAndExtent(piece, 13, piece, 17);
    expect(copiedText(selection)).toBe("line");
  });

  it("is expected to be as tall as its window", () => {
    const height = estimateRowHeight({ id: "1", role: "assistant", content: "x".repeat(10_000_000), timestamp: 0 });
    expect(height).toBeGreaterThanOrEqual(TEXT_WINDOW_MAX_PX);
    expect(height).toBeLessThan(TEXT_WINDOW_MAX_PX + 100);
  });
});

describe("a finished row", () => {
  const message = (id: string, content: string): ChatMessage => ({ id, role: "assistant", content, timestamp: 0 });
  const list = (messages: ChatMessage[], isGenerating = false) => (
    <div style={{ height: 800 }}>
      <MessageList messages={messages} onGenerateFromPlan={() => {}} isGenerating={isGenerating} />
    </div>
  );
  // The list draws the rows in view of a measured window.
  const measuredWindow = () => {
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(800);
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(50);
  };

  it("is not drawn again when later rows arrive", async () => {
    measuredWindow();
    const first = [message("1", "```python\nx = 1\n```")];
    const { rerender } = render(list(first));
    await waitFor(() => expect(document.querySelector("[data-streamdown=code-block]")).not.toBeNull());
    const block = document.querySelector("[data-streamdown=code-block]")!;
    await act(async () => rerender(list([...first, message("2", "Next *answer*")])));
    await waitFor(() => expect(document.querySelector("em")).toHaveTextContent("answer"));
    expect(document.querySelector("[data-streamdown=code-block]")).toBe(block);
  });

  it("with the keyboard's focus on a box in it is kept in view: the list follows the focus, not its end", async () => {
    measuredWindow();
    vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockReturnValue(5_000);
    const shown = vi.spyOn(Element.prototype, "scrollIntoView").mockImplementation(() => {});
    const chat = [message("1", "```python\nx = 1\n```"), message("2", "Next")];
    const { rerender } = render(list(chat));
    await waitFor(() => expect(document.querySelector("[data-streamdown=code-block-body]")).not.toBeNull());
    const body = document.querySelector<HTMLElement>("[data-streamdown=code-block-body]")!;
    const rows = screen.getByTestId("message-list");
    // The window scrolls the list to the box as it takes the focus.
    act(() => body.focus());
    rows.scrollTop = 100;
    // A run starts (its progress row): the list keeps the box in view, not its end.
    await act(async () => rerender(list(chat, true)));
    expect(rows.scrollTop).toBe(100);
    await waitFor(() => expect(shown.mock.contexts).toContain(body));
    expect(shown).toHaveBeenCalledWith({ block: "nearest", inline: "nearest" });
  });

  // A row that stops being the list's last child is restyled whole by rules on last children.
  it("stays where it is among the list's children when rows come and go", async () => {
    measuredWindow();
    const first = [message("1", "An *answer*")];
    const { rerender } = render(list(first));
    const rows = () => document.querySelector("[data-testid=message-list]")!.firstElementChild!;
    const end = rows().lastElementChild;
    expect(end).not.toBeNull();
    expect(end!.querySelector("[data-testid=message]")).toBeNull();
    // A run starts (its progress row), a question and an answer come, the run ends.
    await act(async () => rerender(list([...first, message("2", "A question")], true)));
    await act(async () => rerender(list([...first, message("2", "A question"), message("3", "Next")], false)));
    expect(screen.getAllByTestId("message")).toHaveLength(3);
    expect(rows().lastElementChild).toBe(end);
  });

  // The rows' heights as the window measures them, handed out when the test says.
  const measuredRows = () => {
    measuredWindow();
    const observers = new Set<{ report: ResizeObserverCallback; watched: Set<Element> }>();
    vi.stubGlobal(
      "ResizeObserver",
      class {
        private readonly own: { report: ResizeObserverCallback; watched: Set<Element> };
        constructor(report: ResizeObserverCallback) {
          this.own = { report, watched: new Set() };
          observers.add(this.own);
        }
        observe(element: Element) {
          this.own.watched.add(element);
        }
        unobserve(element: Element) {
          this.own.watched.delete(element);
        }
        disconnect() {
          observers.delete(this.own);
        }
      },
    );
    vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(function (this: HTMLElement) {
      return parseFloat((this.firstElementChild as HTMLElement | null)?.style.height ?? "") || 0;
    });
    const rowOf = (testId: string, text?: string) =>
      [...document.querySelectorAll<HTMLElement>("[data-index]")].find(
        (row) => row.querySelector(`[data-testid=${testId}]`) && (!text || row.textContent?.includes(text)),
      );
    const measure = async (row: HTMLElement | undefined, height: number) => {
      expect(row).toBeDefined();
      const entry = { target: row!, borderBoxSize: [{ blockSize: height, inlineSize: 800 }] };
      await act(async () => {
        for (const o of observers)
          if (o.watched.has(row!)) o.report([entry as unknown as ResizeObserverEntry], {} as ResizeObserver);
      });
    };
    const scrolled = async () =>
      act(async () => void screen.getByTestId("message-list").dispatchEvent(new Event("scroll")));
    return { rowOf, measure, scrolled };
  };

  // The list lays a row out at the height last measured under its key until it is measured
  // again. A run's progress row ends as tall as its text; the next run's must not start at that
  // height, or the list scrolls past the rows in view and takes out the answers above.
  it("stays in the document as the next run starts after a run with a tall progress row", async () => {
    const { rowOf, measure, scrolled } = measuredRows();
    try {
      const ask = (id: string, content: string): ChatMessage => ({ ...message(id, content), role: "user" });
      const earlier = [ask("q0", "First question"), message("a0", "Earlier answer")];
      // A run whose progress row shows its text at length, then its answer, taller than the window.
      const { rerender } = render(list([...earlier, ask("q1", "Second question")], true));
      await measure(rowOf("message", "Earlier answer"), 3000);
      await measure(rowOf("progress-bubble"), 2850);
      const done = [...earlier, ask("q1", "Second question"), message("a1", "Later answer")];
      await act(async () => rerender(list(done, false)));
      await measure(rowOf("message", "Later answer"), 3000);
      await scrolled();
      const kept = rowOf("message", "Earlier answer");
      expect(kept).toBeDefined();
      // The next run starts at the chat's end.
      await act(async () => rerender(list([...done, ask("q2", "Third question")], true)));
      await scrolled();
      expect(rowOf("progress-bubble")).toBeDefined();
      expect(rowOf("message", "Earlier answer")).toBe(kept);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  // The same for the plan's card: a plan of a page's length, then a short one.
  it("stays in the document as the next plan is shown after a tall plan", async () => {
    const { rowOf, measure, scrolled } = measuredRows();
    const ask = (id: string, content: string): ChatMessage => ({ ...message(id, content), role: "user" });
    try {
      const tall = "A plan at length. ".repeat(400);
      const done = [ask("q0", "Plan it"), message("a0", tall)];
      act(() => useStore.getState().setPlanComplete(true, tall));
      const { rerender } = render(list(done));
      await measure(rowOf("message", "A plan at length"), 3000);
      await measure(rowOf("plan-card"), 3200);
      // The next plan run, and its short plan.
      act(() => useStore.getState().setIsPlanMode(true));
      await act(async () => rerender(list([...done, ask("q1", "Plan it again")], true)));
      const short = "A short plan.";
      const next = [...done, ask("q1", "Plan it again"), message("a1", short)];
      await act(async () => rerender(list(next, false)));
      await measure(rowOf("message", short), 100);
      await scrolled();
      const kept = rowOf("message", "A plan at length");
      expect(kept).toBeDefined();
      act(() => useStore.getState().setPlanComplete(true, short));
      await scrolled();
      expect(rowOf("plan-card", short)).toBeDefined();
      expect(rowOf("message", "A plan at length")).toBe(kept);
    } finally {
      act(() => useStore.getState().setIsPlanMode(false));
      vi.unstubAllGlobals();
    }
  });
});

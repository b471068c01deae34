import { act, render, renderHook, waitFor } from "@testing-library/react";
import { useLayoutEffect } from "react";
import { createRoot } from "react-dom/client";
import type { Element } from "hast";
import { toText } from "hast-util-to-text";
import { visit } from "unist-util-visit";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DiagramAsk, DiagramDrawing } from "../../lib/commands";
import { drawDiagram } from "./api";
import { beginsInTheMiddle, DiagramBlock, DiagramEntry, shownScale } from "./DiagramBlock";
import {
  askForEntryDiagrams,
  diagramSources,
  diagramTitle,
  KEEP_READY_MS,
  REST_MS,
  useDiagramsReadyForRun,
} from "./diagramDrawings";
import type { ChatMessage } from "../../lib/types";
import { markdownToTree } from "./markdownPipeline";
import { languageOf } from "./renderedTree";

vi.mock("./api", () => ({ drawDiagram: vi.fn() }));
const ask = vi.mocked(drawDiagram);

const picture = (width: number, height: number): DiagramDrawing => ({ png: "iVBORw0KGgo=", width, height, scale: 1 });
const LATER: DiagramDrawing = { later: "the diagram took too long to draw" };

// Each case its own source: what the block keeps is kept across cases.
let cases = 0;
const source = () => `graph TD\nA${++cases} --> B`;

// The width of a picture's box in the row (the test's document lays nothing out): the block
// around it is 18 px wider (its padding and border).
function rowWidth(px: number) {
  const measured = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "clientWidth")!;
  const width = { px };
  Object.defineProperty(HTMLElement.prototype, "clientWidth", {
    configurable: true,
    get(this: HTMLElement) {
      if (this.hasAttribute("data-diagram-box")) return width.px;
      if (this.hasAttribute("data-diagram-place")) return width.px + 18;
      return measured.get!.call(this);
    },
  });
  return Object.assign(() => Object.defineProperty(HTMLElement.prototype, "clientWidth", measured), { width });
}

// Where the view is, as the blocks see it: each block below the view by `below` pixels, and
// an IntersectionObserver whose report the test gives.
function farFromView(below: number) {
  const observers: { report: (near: boolean) => void; root: unknown; margin?: string }[] = [];
  class Observer {
    constructor(callback: IntersectionObserverCallback, options?: IntersectionObserverInit) {
      observers.push({
        report: (near) =>
          callback([{ isIntersecting: near } as IntersectionObserverEntry], this as unknown as IntersectionObserver),
        root: options?.root,
        margin: options?.rootMargin,
      });
    }
    observe() {}
    disconnect() {}
  }
  vi.stubGlobal("IntersectionObserver", Observer);
  const box = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const top = this.hasAttribute("data-diagram-place") ? window.innerHeight + below : 0;
    return DOMRect.fromRect({ x: 0, y: top, width: 100, height: 100 });
  });
  return Object.assign(observers, { restore: () => (box.mockRestore(), vi.unstubAllGlobals()) });
}

const block = (code: string, entry = "e1") =>
  render(
    <DiagramEntry.Provider value={entry}>
      <DiagramBlock code={code} dark={false} />
    </DiagramEntry.Provider>,
  ).container;

// Lets answers settle and `ms` pass.
const pass = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  ask.mockReset();
});

describe("a diagram's shown scale", () => {
  it.each([
    ["narrower than the row: its own size", 300, 800, 1],
    ["as wide as the row", 800, 800, 1],
    ["a little wider: fitted", 1000, 800, 0.8],
    ["wider by a third: fitted at three quarters", 1000, 750, 0.75],
    ["much wider: its own size, scrolling sideways", 1200, 800, 1],
    ["in a row not yet measured", 1000, 0, 1],
  ])("%s", (_, width, room, scale) => {
    expect(shownScale(width, room)).toBe(scale);
  });
});

describe("where a wide diagram begins", () => {
  it.each([
    ["a flowchart top to bottom", "flowchart TD\nA --> B", true],
    ["a graph with no direction", "graph\nA --> B", true],
    ["bottom to top", "graph BT;\nA --> B", true],
    ["a class diagram", "classDiagram\nA <|-- B", true],
    ["a class diagram laid out sideways", "classDiagram\ndirection LR\nA <|-- B", false],
    ["an ER diagram", "erDiagram\nA ||--o{ B : has", true],
    ["a state diagram", "stateDiagram-v2\n[*] --> A", true],
    ["a flowchart left to right", "flowchart LR\nA --> B", false],
    ["right to left", "graph RL\nA --> B", false],
    ["a sequence", "sequenceDiagram\nA->>B: hi", false],
    ["a gantt chart", "gantt\ntitle T", false],
  ])("%s", (_, source, middle) => {
    expect(beginsInTheMiddle(source)).toBe(middle);
  });
});

describe("a diagram's picture", () => {
  let unmeasure: () => void = () => {};
  afterEach(() => unmeasure());

  it.each([
    ["a tall one at its own size, in a box that scrolls", 800, [300, 2400], "1", ["300px", "2400px"]],
    ["a wide one fitted to the row", 800, [1000, 200], "0.8", ["800px", "160px"]],
    ["a very wide one at its own size", 800, [2000, 200], "1", ["2000px", "200px"]],
  ])("%s", async (_, room, [width, height], scale, [cssWidth, cssHeight]) => {
    unmeasure = rowWidth(room);
    ask.mockResolvedValue(picture(width, height));
    const code = source();
    const page = block(code);
    // Its source until its picture comes, the block marked as waiting for it.
    expect(page.querySelector("[data-diagram=drawing]")).toHaveTextContent(code.replace("\n", " "));
    await pass();
    const image = page.querySelector<HTMLImageElement>("img[data-diagram=drawn]")!;
    expect(image.getAttribute("src")).toBe("data:image/png;base64,iVBORw0KGgo=");
    expect(image.dataset.scale).toBe(scale);
    expect([image.style.width, image.style.height]).toEqual([cssWidth, cssHeight]);
    expect(image.style.maxWidth).toBe("none");
    const box = image.closest<HTMLElement>("[data-diagram-box]")!;
    expect(box.className).toContain("overflow-auto");
    expect(box.style.maxHeight).not.toBe("");
    expect(page.querySelector("[data-diagram=drawing]")).toBeNull();
  });

  it.each([
    ["a flowchart: its first line", "flowchart LR\n  a --> b", "flowchart LR"],
    ["a comment first", "%% the steps\ngraph TD\n  a --> b", "graph TD"],
    ["a gantt chart's title", "gantt\n  title Add-in release\n  dateFormat YYYY-MM-DD", "Add-in release"],
    ["a pie's title", 'pie title "Time spent"\n  "a" : 1', "Time spent"],
    ["an accessible title", "flowchart TD\n  accTitle: How a run goes\n  a --> b", "How a run goes"],
    ["its front matter's title", "---\ntitle: The export\n---\nerDiagram\n  A ||--o{ B : has", "The export"],
    ["front matter without a title", "---\nconfig:\n  look: neo\n---\nstateDiagram-v2\n  [*] --> A", "stateDiagram-v2"],
  ])("says what it is to one who cannot see it: %s", async (_, code, title) => {
    unmeasure = rowWidth(700);
    ask.mockResolvedValue(picture(100, 50));
    expect(diagramTitle(code)).toBe(title);
    const page = block(`${code}\n%% ${++cases}`);
    await pass();
    expect(page.querySelector("img[data-diagram=drawn]")).toHaveAttribute("alt", title);
  });

  it("is asked for at the window's scale, for its entry", async () => {
    const ratio = vi.spyOn(window, "devicePixelRatio", "get").mockReturnValue(2);
    ask.mockResolvedValue(picture(100, 100));
    const code = source();
    block(code, "e42");
    await pass();
    expect(ask).toHaveBeenCalledWith({ source: code, dark: false, scale: 2, entry: "e42" });
    ratio.mockRestore();
  });
});

describe("a diagram asked for", () => {
  let view: ReturnType<typeof farFromView> | undefined;
  let unmeasure: ReturnType<typeof rowWidth> | undefined;
  afterEach(() => {
    view?.restore();
    unmeasure?.();
    view = unmeasure = undefined;
  });

  it("as its block comes near the view, a view's height ahead, within the box that scrolls it", async () => {
    view = farFromView(5_000);
    ask.mockResolvedValue(picture(100, 50));
    const scroller = document.body.appendChild(document.createElement("div"));
    scroller.style.overflowY = "auto";
    const code = source();
    const page = render(<DiagramBlock code={code} dark={false} />, { container: scroller }).container;
    await pass(REST_MS * 3);
    expect(ask).not.toHaveBeenCalled();
    expect(page.querySelector("[data-diagram=waiting]")).toHaveTextContent(code.replace("\n", " "));
    expect(view).toHaveLength(1);
    expect(view[0].root).toBe(scroller);
    expect(view[0].margin).toBe("100% 0px");
    act(() => view![0].report(true));
    await pass();
    expect(ask).toHaveBeenCalledTimes(1);
    expect(page.querySelector("img[data-diagram=drawn]")).not.toBeNull();
    scroller.remove();
  });

  it("far from the view, shows the picture asked for as its entry arrived, and asks nothing", async () => {
    view = farFromView(5_000);
    let answer: (drawing: DiagramDrawing) => void = () => {};
    ask.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    const code = source();
    askForEntryDiagrams(`\`\`\`mermaid\n${code}\n\`\`\``);
    const page = block(`${code}\n`);
    await pass();
    expect(page.querySelector("[data-diagram=waiting]")).not.toBeNull();
    answer(picture(60, 30));
    await pass(REST_MS * 3);
    expect(page.querySelector("img[data-diagram=drawn]")).not.toBeNull();
    expect(ask).toHaveBeenCalledTimes(1);
  });

  it("at once when drawn in view", async () => {
    view = farFromView(-100);
    ask.mockResolvedValue(picture(100, 50));
    block(source());
    await pass();
    expect(ask).toHaveBeenCalledTimes(1);
    expect(view).toHaveLength(0);
  });

  it("laid out to the row's width when it takes its box's width, and again when the row's width changes", async () => {
    unmeasure = rowWidth(682);
    const resized: (() => void)[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: () => void) {
          resized.push(callback);
        }
        observe() {}
        disconnect() {}
      },
    );
    const asked: DiagramAsk[] = [];
    let answer: (drawing: DiagramDrawing) => void = () => {};
    ask.mockImplementation((a) => (asked.push(a), new Promise((resolve) => (answer = resolve))));
    const gantt = `gantt\n  title Plan ${++cases}\n  dateFormat YYYY-MM-DD\n  a : 2026-01-05, 3d`;
    const page = block(gantt);
    await pass();
    // The picture's room (682 px), by 32 px.
    expect(asked).toEqual([expect.objectContaining({ source: gantt, width: 640 })]);
    answer(picture(640, 120));
    await pass();
    expect(page.querySelector("img[data-diagram=drawn]")).toHaveAttribute("data-scale", "1");
    // A narrower row: asked again at its width, the picture kept meanwhile.
    unmeasure.width.px = 482;
    act(() => resized.forEach((callback) => callback()));
    await pass();
    expect(asked.map((a) => a.width)).toEqual([640, 448]);
    expect(page.querySelector("img[data-diagram=drawn]")).not.toBeNull();
    // Other kinds are laid out at their own width.
    const flow = source();
    block(flow);
    await pass();
    expect(asked.find((a) => a.source === flow)).not.toHaveProperty("width");
    vi.unstubAllGlobals();
  });
});

describe("a diagram not drawn", () => {
  it("for an error or a size of its own is its source, for good", async () => {
    for (const answer of [() => Promise.reject("Parse error"), () => Promise.resolve({ refused: "too large" })]) {
      ask.mockReset();
      ask.mockImplementation(answer as () => Promise<DiagramDrawing>);
      const code = source();
      const page = block(code);
      await pass();
      expect(page.querySelector("[data-diagram=source]")).toHaveTextContent(code.replace("\n", " "));
      await pass(REST_MS * 3);
      expect(block(code).querySelector("[data-diagram=source]")).not.toBeNull();
      expect(ask).toHaveBeenCalledTimes(1);
    }
  });

  it("in time is its source for now, and asked again with more time once the window rests", async () => {
    const asked: DiagramAsk[] = [];
    const answers = [LATER, picture(200, 100)];
    ask.mockImplementation(async (a) => (asked.push(a), answers.shift()!));
    const code = source();
    const page = block(code);
    await pass();
    expect(page.querySelector("[data-diagram=source]")).not.toBeNull();
    expect(page.querySelector("img")).toBeNull();
    // Another diagram asked for meanwhile: the window is not resting yet.
    await pass(REST_MS / 2);
    ask.mockImplementationOnce(async (a) => (asked.push(a), picture(10, 10)));
    block(source());
    await pass(REST_MS - 1);
    expect(asked.filter((a) => a.again)).toEqual([]);
    await pass(1);
    expect(asked.filter((a) => a.source === code)).toEqual([
      expect.objectContaining({ source: code }),
      expect.objectContaining({ source: code, again: true }),
    ]);
    expect(asked[0].again).toBeUndefined();
    expect(page.querySelector("img[data-diagram=drawn]")).not.toBeNull();
  });

  it("in time even when asked again is its source, and never kept as such", async () => {
    ask.mockResolvedValue(LATER);
    const code = source();
    const page = block(code);
    await pass(REST_MS + 1);
    expect(ask).toHaveBeenCalledTimes(2);
    expect(page.querySelector("[data-diagram=source]")).not.toBeNull();
    // Drawn again (scrolled back, a chat reopened): asked afresh, and drawn this time.
    ask.mockResolvedValue(picture(50, 50));
    const again = block(code);
    await pass();
    expect(ask).toHaveBeenCalledTimes(3);
    expect(again.querySelector("img[data-diagram=drawn]")).not.toBeNull();
  });
});

describe("an entry's diagrams asked as it arrives", () => {
  const diagramTexts = (markdown: string) => {
    const texts: string[] = [];
    visit(markdownToTree(markdown), "element", (node: Element) => {
      if (node.tagName === "code" && languageOf(node.properties.className) === "mermaid")
        texts.push(toText(node, { whitespace: "pre" }));
    });
    return texts;
  };

  it.each([
    ["a diagram on its own", "Flow:\n\n```mermaid\ngraph TD\n  A --> B\n```\n\nDone.", 1],
    [
      "two, with tildes and a longer fence",
      "~~~mermaid\ngraph LR\nA-->B\n~~~\ntext\n````mermaid\nsequenceDiagram\n  A->>B: hi\n````",
      2,
    ],
    ["at the entry's end, no line end", "See:\n```mermaid\ngraph TD\nA-->B\n```", 1],
    ["with CRLF line ends and blank lines", "```mermaid\r\ngraph TD\r\n\r\n  A-->B\r\n```\r\n", 1],
    ["after a list item's paragraph", "1. Step\n```mermaid\ngraph TD\nA-->B\n```\n", 1],
    ["inside a longer fence: code, not a diagram", "````markdown\n```mermaid\ngraph TD\nA-->B\n```\n````\n", 0],
    ["in a list item: left to the drawing", "1. Step\n\n   ```mermaid\n   graph TD\n   A-->B\n   ```\n", 0],
    ["in a quote: left to the drawing", "> ```mermaid\n> graph TD\n> A-->B\n> ```\n", 0],
    ["not closed yet (still arriving)", "```mermaid\ngraph TD\nA-->B", 0],
    ["another language", "```python\nprint(1)\n```\n", 0],
  ])("%s: read as the drawing reads it", (_, markdown, count) => {
    const sources = diagramSources(markdown);
    expect(sources).toHaveLength(count);
    const drawn = diagramTexts(markdown);
    for (const text of sources) expect(drawn).toContain(text);
  });

  it("asks once: the entry's drawing gets the same answer", async () => {
    ask.mockResolvedValue(picture(120, 80));
    const code = source();
    askForEntryDiagrams(`Here:\n\n\`\`\`mermaid\n${code}\n\`\`\`\n`);
    expect(ask).toHaveBeenCalledTimes(1);
    const page = block(`${code}\n`);
    await pass();
    expect(ask).toHaveBeenCalledTimes(1);
    expect(page.querySelector("img[data-diagram=drawn]")).not.toBeNull();
  });

  it("asks early only for the kinds weighed as fast as they are read, a few thousand characters long", async () => {
    ask.mockResolvedValue(picture(10, 10));
    const fence = (body: string) => "```mermaid\n" + body + "\n```\n";
    const early = [
      `flowchart LR\nA${++cases} --> B`,
      `sequenceDiagram\nA->>B: ${++cases}`,
      `erDiagram\nA${++cases} ||--o{ B : has`,
    ];
    const waiting = [
      `gantt\ndateFormat YYYY-MM-DD\nt${++cases} : 2000-01-01, 2000000d`,
      `%%{init: {"theme": "forest"}}%%\ngraph TD\nA${++cases} --> B`,
      `graph TD\n${Array.from({ length: 500 }, (_, i) => `n${i} --> n${i + 1}`).join("\n")}`,
    ];
    askForEntryDiagrams([...early, ...waiting].map(fence).join("\nText.\n\n"));
    await pass();
    expect(ask.mock.calls.map(([a]) => a.source)).toEqual(early.map((body) => `${body}\n`));
  });

  it("asked early and out of time, is asked by its drawing as a first try", async () => {
    const asked: DiagramAsk[] = [];
    const answers = [LATER, LATER, picture(40, 40)];
    ask.mockImplementation(async (a) => (asked.push(a), answers.shift()!));
    const code = source();
    askForEntryDiagrams(`\`\`\`mermaid\n${code}\n\`\`\``);
    await pass();
    const page = block(`${code}\n`);
    await pass();
    // Its own first try out of time too: the source for now, asked again once the window rests.
    expect(asked.map((a) => a.again)).toEqual([undefined, undefined]);
    expect(page.querySelector("[data-diagram=source]")).not.toBeNull();
    await pass(REST_MS);
    expect(asked.map((a) => a.again)).toEqual([undefined, undefined, true]);
    expect(page.querySelector("img[data-diagram=drawn]")).not.toBeNull();
  });

  // The page draws a block in one task and runs its effects in a later one; an answer can
  // land in between.
  it("answered after its block was drawn and before the block's effects, is shown", async () => {
    vi.useRealTimers();
    let answer: (drawing: DiagramDrawing) => void = () => {};
    ask.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    const code = source();
    askForEntryDiagrams(`\`\`\`mermaid\n${code}\n\`\`\``);
    function AnswerNow() {
      useLayoutEffect(() => answer(picture(40, 40)), []);
      return null;
    }
    const host = document.body.appendChild(document.createElement("div"));
    const root = createRoot(host);
    const scope = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    const actEnvironment = scope.IS_REACT_ACT_ENVIRONMENT;
    scope.IS_REACT_ACT_ENVIRONMENT = false;
    try {
      // Outside act(), as the window renders: its effects come in a task of their own.
      root.render(
        <DiagramEntry.Provider value="e1">
          <DiagramBlock code={`${code}\n`} dark={false} />
          <AnswerNow />
        </DiagramEntry.Provider>,
      );
      await waitFor(() => expect(host.querySelector("img[data-diagram=drawn]")).not.toBeNull());
      expect(ask).toHaveBeenCalledTimes(1);
    } finally {
      root.unmount();
      host.remove();
      scope.IS_REACT_ACT_ENVIRONMENT = actEnvironment;
    }
  });

  it("a drawing waiting for the window's rest is not asked again when drawn anew", async () => {
    const asked: DiagramAsk[] = [];
    ask.mockImplementation(async (a) => (asked.push(a), a.again ? picture(40, 40) : LATER));
    const code = source();
    block(code);
    await pass();
    const again = block(code);
    await pass();
    expect(asked).toHaveLength(1);
    await pass(REST_MS);
    expect(asked.map((a) => a.again)).toEqual([undefined, true]);
    expect(again.querySelector("img[data-diagram=drawn]")).not.toBeNull();
  });
});

describe("while a run goes on", () => {
  const chat = (text: string): ChatMessage[] => [
    { id: "1", role: "user", content: "Draw the flow", timestamp: 1 },
    { id: "2", role: "assistant", content: text, timestamp: 2 },
  ];

  it("in a chat that has had diagrams, the diagram process is kept ready, until the run ends", async () => {
    ask.mockResolvedValue(picture(10, 10));
    const { rerender } = renderHook(({ running, messages }) => useDiagramsReadyForRun(running, messages), {
      initialProps: { running: false, messages: chat("Here:\n\n```mermaid\ngraph TD\na --> b\n```\n") },
    });
    await pass(KEEP_READY_MS * 2);
    expect(ask).not.toHaveBeenCalled();
    rerender({ running: true, messages: chat("Here:\n\n```mermaid\ngraph TD\na --> b\n```\n") });
    await pass();
    expect(ask).toHaveBeenCalledTimes(1);
    await pass(KEEP_READY_MS);
    expect(ask).toHaveBeenCalledTimes(2);
    rerender({ running: false, messages: chat("Here:\n\n```mermaid\ngraph TD\na --> b\n```\n") });
    await pass(KEEP_READY_MS * 3);
    expect(ask).toHaveBeenCalledTimes(2);
  });

  it("in a chat without diagrams, nothing is started", async () => {
    ask.mockResolvedValue(picture(10, 10));
    renderHook(() => useDiagramsReadyForRun(true, chat("```python\nprint('mermaid')\n```\n")));
    await pass(KEEP_READY_MS);
    expect(ask).not.toHaveBeenCalled();
  });
});

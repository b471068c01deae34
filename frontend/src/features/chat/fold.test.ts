import { describe, expect, it } from "vitest";
import { ProgressTracker, freshProgress } from "./progress";
import { StreamProcessor, foldStream, foldText, type FoldedMessage } from "../../lib/StreamProcessor";
import {
  codeRun,
  error,
  longRun,
  metadata,
  planRun,
  raw,
  result,
  sessionInfo,
  text,
  todos,
  toolResult,
  toolUse,
  usage,
} from "./fixtures/streams";
import type { ClaudeStreamMessage } from "../../lib/types";

// The parts of a folded message that do not depend on the clock.
function shape(messages: FoldedMessage[]) {
  return messages.map((m) => ({
    role: m.role,
    content: m.content.map((b) => (b.type === "text" ? b : { name: b.name, input: b.input, output: b.output })),
    ...(m.tokenUsage ? { tokenUsage: m.tokenUsage } : {}),
  }));
}

const assistant = (...content: unknown[]) => ({ role: "assistant", content });
const system = (t: string) => ({ role: "system", content: [{ type: "text", text: t }] });
const t = (s: string) => ({ type: "text", text: s });
const use = (name: string, input: unknown, output?: string) => ({ name, input, output });

describe("folding a run", () => {
  const cases: Array<[string, ClaudeStreamMessage[], unknown[]]> = [
    [
      "text pieces join until a tool use; text after it starts a new block",
      [text("one "), text("two"), toolUse("Write", { file_path: "tool.py" }), text("three")],
      [assistant(t("one two"), use("Write", { file_path: "tool.py" }), t("three"))],
    ],
    ["empty text is ignored", [text(""), text("a"), text("")], [assistant(t("a"))]],
    [
      "a newer TodoWrite replaces the older one, wherever it stood",
      [toolUse("TodoWrite", todos(["a", "pending"])), text("x"), toolUse("TodoWrite", todos(["a", "completed"]))],
      [assistant(t("x"), use("TodoWrite", todos(["a", "completed"])))],
    ],
    [
      "a tool use without parameters, or without a name, is ignored",
      [
        toolUse("TodoWrite", null),
        { type: "tool_use", name: null, parameters: {} },
        { type: "tool_use", name: "Read" },
      ],
      [],
    ],
    [
      "a result attaches to the first pending use of that name only",
      [
        toolUse("Read", { n: 1 }),
        toolUse("Read", { n: 2 }),
        toolResult("Read", "first"),
        toolResult("Read", "second"),
        toolResult("Read", "third"),
      ],
      [assistant(use("Read", { n: 1 }, "first"), use("Read", { n: 2 }, "second"))],
    ],
    [
      "results that carry Claude Code's tool-use ids attach to nothing",
      [toolUse("Write", { f: 1 }), toolResult("toolu_01ABC", "File created")],
      [assistant(use("Write", { f: 1 }))],
    ],
    [
      "a result without its members changes nothing",
      [toolUse("Read", {}), { type: "tool_result", tool_name: "Read", result: null }],
      [assistant(use("Read", {}))],
    ],
    ["an empty result is a result", [toolUse("Glob", {}), toolResult("Glob", "")], [assistant(use("Glob", {}, ""))]],
    ["usage before any text or tool use is ignored", [usage(5, 6), text("a")], [assistant(t("a"))]],
    [
      "usage lands on the message being built, missing counts as 0",
      [text("a"), usage(null, 6, 0.25)],
      [
        {
          ...assistant(t("a")),
          tokenUsage: { input: 0, output: 6, totalCost: 0.25 },
        },
      ],
    ],
    ["an error before any text is a message of its own", [error("boom")], [system("Error: boom")]],
    [
      "errors come first in arrival order, then the one assistant message",
      [text("a"), error("e1"), text("b"), error("e2")],
      [system("Error: e1"), system("Error: e2"), assistant(t("ab"))],
    ],
    ["an error without a message", [{ type: "error", message: null }], [system("Error: Unknown error")]],
    [
      "session ids, metadata, raw lines, results and unknown kinds change nothing",
      [
        sessionInfo(),
        metadata("n", "d", "c"),
        raw("x"),
        result("done"),
        { type: "status", message: "s" },
        { type: "other" },
      ],
      [],
    ],
  ];
  it.each(cases)("%s", (_name, buffer, expected) => {
    expect(shape(foldStream(buffer))).toEqual(expected);
  });

  it("a whole code run", () => {
    const folded = foldStream(codeRun);
    expect(shape(folded)).toEqual([
      system("Error: warning: slow network"),
      {
        ...assistant(
          t("I'll create the tool."),
          use("Write", { file_path: "tool.py", content: "import bpy\n" }),
          t("Written. Checking it now."),
          use("Read", { file_path: "tool.py" }, "import bpy\n"),
          use("TodoWrite", todos(["Write tool.py", "completed"], ["Check it", "completed"])),
          t("All done."),
        ),
        tokenUsage: { input: 0, output: 7, totalCost: 0.25 },
      },
    ]);
  });

  it("ids stay unique when the clock stands still", () => {
    const p = new StreamProcessor(() => 1000);
    for (const m of [error("a"), toolUse("Read", {}), toolUse("Read", {}), error("b"), text("x")])
      p.processStreamMessage(m);
    p.finalizeCurrentMessage();
    const messages = p.getMessages();
    expect(messages.map((m) => m.role)).toEqual(["system", "system", "assistant"]);
    const ids = [...messages.map((m) => m.id), ...messages[2].content.map((b) => (b.type === "tool_use" ? b.id : ""))];
    expect(new Set(ids.filter(Boolean)).size).toBe(5);
    expect(messages[0].id).toBe("1000");
    expect(messages[2].content[0]).toMatchObject({ id: expect.stringMatching(/^tool_\d+$/) });
  });

  it("answers the message each stream message changed or made", () => {
    const p = new StreamProcessor();
    expect(p.processStreamMessage(sessionInfo())).toBeUndefined();
    expect(p.processStreamMessage(usage(1, 1))).toBeUndefined();
    const a = p.processStreamMessage(text("a"));
    expect(a?.role).toBe("assistant");
    expect(p.processStreamMessage(toolUse("Read", {}))).toBe(a);
    expect(p.processStreamMessage(error("x"))?.role).toBe("system");
    expect(p.getMessages()).toHaveLength(1);
    p.finalizeCurrentMessage();
    expect(p.getMessages()).toHaveLength(2);
    p.finalizeCurrentMessage();
    expect(p.getMessages()).toHaveLength(2);
  });

  it("the run's text: texts per message by line, messages by blank line", () => {
    expect(foldText(foldStream([text("a"), toolUse("Read", {}), text("b"), error("e")]))).toBe("Error: e\n\na\nb");
    expect(foldText(foldStream([toolUse("Read", {}), sessionInfo()]))).toBe("");
    expect(foldText(foldStream([text("  ")]))).toBe("");
  });
});

describe("progress of a run", () => {
  const progressCases: Array<[string, ClaudeStreamMessage[], unknown]> = [
    [
      "the latest text after a tool use",
      [text("one "), text("two"), toolUse("Write", {}), text("three")],
      { thinking: "three" },
    ],
    [
      "the newest task list",
      [
        toolUse("TodoWrite", todos(["a", "pending"])),
        toolUse("TodoWrite", todos(["a", "completed"], ["b", "pending"])),
      ],
      { todos: todos(["a", "completed"], ["b", "pending"]).todos },
    ],
    ["an error with nothing else", [error("boom")], { thinking: "Error: boom" }],
    ["an error after text leaves the text", [text("hi"), error("boom")], { thinking: "hi" }],
    ["a task list without parameters never shows", [toolUse("TodoWrite", null), text("x")], { thinking: "x" }],
    ["session id and metadata only: nothing yet", [sessionInfo(), metadata("n", "d")], undefined],
  ];
  it.each(progressCases)("%s", (_name, buffer, expected) => {
    expect(new ProgressTracker().update(buffer)).toEqual(expected);
    expect(freshProgress(buffer, undefined)).toEqual(expected);
  });

  it("keeps the previous progress while the fold has no message, and shows none for an empty buffer or a finished plan", () => {
    const tracker = new ProgressTracker();
    expect(tracker.update([text("old run")])).toEqual({ thinking: "old run" });
    const next = [sessionInfo()];
    expect(tracker.update(next)).toEqual({ thinking: "old run" });
    expect(tracker.update([])).toBeUndefined();
    expect(tracker.update([sessionInfo()])).toBeUndefined();
    const plan = [...planRun];
    expect(tracker.update(plan, true)).toBeUndefined();
    expect(tracker.update(plan, false)).toEqual({ thinking: "Let me look around." });
  });

  // What the chat shows must be what a fresh fold of the whole buffer shows, at every step,
  // whether the buffer grows one message at a time, in bursts, or starts over.
  it.each([
    ["code run", codeRun],
    ["plan run", planRun],
    ["long run", longRun(300)],
  ])("the incremental progress equals a fresh fold at every step: %s", { timeout: 60_000 }, (_name, run) => {
    const tracker = new ProgressTracker();
    let buffer: ClaudeStreamMessage[] = [];
    let expected: unknown = undefined;
    const check = () => {
      expected = freshProgress(buffer, expected as never);
      expect(tracker.update(buffer)).toEqual(expected);
    };
    for (const message of run) {
      buffer = [...buffer, message];
      check();
    }
    // Bursts of several messages between two renders.
    buffer = [];
    check();
    for (let i = 0; i < run.length; i += 3) {
      buffer = [...buffer, ...run.slice(i, i + 3)];
      check();
    }
    // A new run that is not an extension of the last buffer.
    buffer = [sessionInfo("other"), ...run.slice(0, 2)];
    check();
    buffer = [run[0], ...buffer];
    check();
  });
});

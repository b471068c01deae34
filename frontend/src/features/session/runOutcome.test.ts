import { describe, expect, it } from "vitest";
import { codeRun, error, planRun, result, sessionInfo, text, toolResult, toolUse } from "../chat/fixtures/streams";
import { aiResponseText, planRunOutcome, savedToolRecord } from "./runOutcome";

describe("the end of a planning run", () => {
  it.each([
    [
      "ExitPlanMode with a plan shows it on the card",
      planRun,
      true,
      { kind: "plan", plan: "## Plan\n1. Make a cube\n2. Name it" },
    ],
    ["even when the run failed", planRun, false, { kind: "plan", plan: "## Plan\n1. Make a cube\n2. Name it" }],
    [
      "the first ExitPlanMode with a non-empty plan wins",
      [
        toolUse("ExitPlanMode", { plan: "" }),
        toolUse("ExitPlanMode", { plan: "B" }),
        toolUse("ExitPlanMode", { plan: "C" }),
      ],
      true,
      { kind: "plan", plan: "B" },
    ],
    [
      "ExitPlanMode without a plan: the run's text stands for it",
      [text("Step one"), toolUse("ExitPlanMode", { other: 1 }), text("Step two")],
      false,
      { kind: "plan", plan: "Step one\nStep two" },
    ],
    [
      "ExitPlanMode only in the raw stream (no parameters)",
      [text("My plan"), { type: "tool_use", name: "ExitPlanMode", parameters: null }],
      true,
      { kind: "plan", plan: "My plan" },
    ],
    [
      "ExitPlanMode without plan and no text: no card, nothing to say",
      [toolUse("ExitPlanMode", {})],
      true,
      { kind: "answer", text: null },
    ],
    [
      "no ExitPlanMode, success: the text becomes an answer",
      [sessionInfo(), text("Here is "), text("what I found."), toolUse("Read", {}), text("Done"), result("Done")],
      true,
      { kind: "answer", text: "Here is what I found.\nDone" },
    ],
    [
      "no ExitPlanMode, failure: nothing is added",
      [text("partial"), error("crash")],
      false,
      { kind: "answer", text: null },
    ],
    [
      "error lines are the run's notice, not part of its answer",
      [error("rate limited"), text("ok"), error("slow disk")],
      true,
      { kind: "answer", text: "ok" },
    ],
    [
      "nor part of a plan the run's text stands for",
      [error("rate limited"), text("Step one"), toolUse("ExitPlanMode", {})],
      true,
      { kind: "plan", plan: "Step one" },
    ],
    [
      "a run that wrote only error lines answers nothing",
      [error("a"), error("b")],
      true,
      { kind: "answer", text: null },
    ],
    ["an empty run", [], true, { kind: "answer", text: null }],
  ])("%s", (_name, buffer, succeeded, expected) => {
    expect(planRunOutcome(buffer, succeeded)).toEqual(expected);
  });

  it("a result carrying an id does not disturb the plan", () => {
    expect(planRunOutcome([toolUse("ExitPlanMode", { plan: "P" }), toolResult("toolu_9", "ok")], true)).toEqual({
      kind: "plan",
      plan: "P",
    });
  });
});

describe("what a successful code run saves", () => {
  const answer = { code: "import bpy\n", name: "tool", description: "from the file", filename: "tool.py" };
  it("a new tool, named from the captured metadata", () => {
    expect(
      savedToolRecord({
        workspaceId: "ws-1",
        softwareType: "blender",
        answer,
        captured: { name: "Cube Maker", description: "Adds a cube" },
        currentTool: null,
        now: 1700000000000,
      }),
    ).toEqual({
      id: "ws-1",
      name: "Cube Maker",
      softwareType: "blender",
      code: "import bpy\n",
      createdAt: 1700000000000,
      version: 1,
      prompt: "",
      model: "sonnet",
      description: "Adds a cube",
      workspaceId: "ws-1",
    });
  });
  it("an edited tool keeps its creation time and version; without metadata the file's names stand", () => {
    const record = savedToolRecord({
      workspaceId: "ws-2",
      softwareType: "revit",
      answer,
      captured: null,
      currentTool: { createdAt: 42, version: 3 },
      now: 99,
    });
    expect(record).toMatchObject({ name: "tool", description: "from the file", createdAt: 42, version: 3 });
    expect("enabled" in record).toBe(false);
  });
});

describe("the usage event's text of a finished run", () => {
  it("the conclusion, else all streamed text, at most 500 characters", () => {
    expect(aiResponseText("Made a cube.", codeRun)).toBe("Made a cube.");
    expect(aiResponseText(null, codeRun)).toBe("I'll create the tool.Written. Checking it now.All done.");
    expect(aiResponseText(null, [text("x".repeat(600))])).toHaveLength(500);
    expect(aiResponseText(null, [])).toBe("");
  });
});

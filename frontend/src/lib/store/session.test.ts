import { describe, expect, it } from "vitest";
import { muteConsole, store, tool } from "../../test/storeTesting";
import { useStore } from "../store";

muteConsole();

describe("setters", () => {
  it("changing the mode forgets the plan; a plan without text is null", () => {
    store().setPlanComplete(true, "the plan");
    expect(store()).toMatchObject({ planComplete: true, lastPlan: "the plan" });
    store().setPlanComplete(true);
    expect(store().lastPlan).toBeNull();
    store().setPlanComplete(true, "p");
    store().setIsPlanMode(false);
    expect(store()).toMatchObject({ isPlanMode: false, planComplete: false, lastPlan: null });
  });

  it("clearMessages closes the tool unless a roll-back is running", () => {
    for (const [rolling, expected] of [
      [false, { currentTool: null, activeWorkspaceId: null }],
      [true, { currentTool: tool("t1"), activeWorkspaceId: "t1" }],
    ] as const) {
      useStore.setState({
        messages: [{ id: "1", role: "user", content: "hi", timestamp: 1 }],
        sessionId: "s",
        isEditingTool: true,
        currentTool: tool("t1"),
        activeWorkspaceId: "t1",
        isRollingBack: rolling,
      });
      store().clearMessages();
      expect(store()).toMatchObject({ messages: [], sessionId: null, isEditingTool: false, ...expected });
    }
  });

  it("startToolEdit opens the tool in the session view in code mode", () => {
    useStore.setState({ messages: [{ id: "1", role: "user", content: "x", timestamp: 1 }], sessionId: "s" });
    store().startToolEdit(tool("t2", { softwareType: "sketchup" }));
    expect(store()).toMatchObject({
      messages: [],
      sessionId: null,
      currentTool: tool("t2", { softwareType: "sketchup" }),
      activeWorkspaceId: "t2",
      selectedSoftware: "sketchup",
      currentView: "generate",
      isEditingTool: true,
      isPlanMode: false,
    });
    store().startToolEdit(tool("t3", { workspaceId: undefined }));
    expect(store().activeWorkspaceId).toBeNull();
  });

  it("adds token usage up", () => {
    store().updateTokenUsage(3, 4);
    store().updateTokenUsage(10, 0);
    expect(store()).toMatchObject({ inputTokens: 13, outputTokens: 4, totalTokens: 17 });
  });
});

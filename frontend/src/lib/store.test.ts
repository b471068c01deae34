import { describe, expect, it } from "vitest";
import { initialAppData } from "./store";

describe("defaults", () => {
  it("starts with the documented state", () => {
    expect(initialAppData).toEqual({
      selectedSoftware: "blender",
      currentView: "mytools",
      isPlanMode: true,
      isEditingTool: false,
      showBackupHistory: false,
      planComplete: false,
      lastPlan: null,
      messages: [],
      sessionId: null,
      prefillInput: null,
      activeWorkspaceId: null,
      currentTool: null,
      toolVersions: [],
      savedTools: [],
      toolsAskedAhead: false,
      hasUnsavedChanges: false,
      isRollingBack: false,
      inputTokens: 0,
      outputTokens: 0,
      totalTokens: 0,
      analyticsState: "unset",
      isAuthenticated: false,
      authUser: null,
      authMode: "managed",
    });
  });
});

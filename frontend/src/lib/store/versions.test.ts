import { beforeEach, describe, expect, it } from "vitest";
import { installPageApiDouble, rejectWith, type PageApiDouble } from "../../test/pageApiDouble";
import { itLogsEachFailure, loggedAs, muteConsole, store, tool } from "../../test/storeTesting";
import { useStore } from "../store";

muteConsole();

describe("setters", () => {
  it("toggles the backups panel", () => {
    store().toggleBackupHistory();
    expect(store().showBackupHistory).toBe(true);
  });
});

describe("version actions that call the back-end", () => {
  let api: PageApiDouble;
  beforeEach(() => {
    api = installPageApiDouble();
  });

  itLogsEachFailure(
    () => api,
    [
      {
        action: () => store().saveToolVersion("w", "t", "msg"),
        command: "save_tool_version",
        args: { workspaceId: "w", toolId: "t", message: "msg" },
        text: "Failed to save tool version:",
        rethrows: true,
      },
      {
        action: () => store().getToolVersions("t"),
        command: "get_tool_versions",
        args: { toolId: "t" },
        text: "Failed to get tool versions:",
        rethrows: false,
      },
      {
        action: () => store().checkUnsavedChanges("w"),
        command: "has_unsaved_changes",
        args: { workspaceId: "w" },
        text: "Failed to check unsaved changes:",
        rethrows: false,
      },
      {
        action: () => store().initGitRepository("t"),
        command: "init_git_repository",
        args: { toolId: "t" },
        text: "Failed to initialize git repository:",
        rethrows: true,
      },
    ],
  );

  it("falls back where the caller needs an answer anyway", async () => {
    api.answer("check_git_initialized", rejectWith("nope"));
    await expect(store().checkGitInitialized("t")).resolves.toBe(false);
    expect(loggedAs("Failed to check git status:")).toBe(true);
  });

  it("a saved version refreshes the list of versions and clears the unsaved flag", async () => {
    api.answer("save_tool_version", "abc123");
    api.answer("get_tool_versions", [{ commitHash: "abc123", message: "m", timestamp: 1, versionNumber: 1 }]);
    useStore.setState({ hasUnsavedChanges: true });
    await expect(store().saveToolVersion("w", "t", "m")).resolves.toBe("abc123");
    expect(store()).toMatchObject({ hasUnsavedChanges: false, toolVersions: [{ commitHash: "abc123" }] });
  });
});

describe("rollbackToVersion", () => {
  let api: PageApiDouble;
  beforeEach(() => {
    api = installPageApiDouble({
      rollback_to_version: null,
      read_workspace_tool: { code: "old code", name: "Old name", description: "", filename: "tool.py" },
      save_tool: "/p/tool.py",
      load_all_tools: () => [["w1", { ...tool("w1"), name: "Old name" }]],
      has_unsaved_changes: false,
    });
  });

  it("keeps the open tool, reloads it from the folder and saves it", async () => {
    useStore.setState({
      savedTools: [tool("w1")],
      currentTool: tool("w1"),
      activeWorkspaceId: "w1",
      messages: [{ id: "1", role: "user", content: "x", timestamp: 1 }],
      sessionId: "s",
      hasUnsavedChanges: true,
    });
    await store().rollbackToVersion("w1", "abc1234");
    expect(api.names()).toEqual([
      "rollback_to_version",
      "read_workspace_tool",
      "save_tool",
      "load_all_tools",
      "has_unsaved_changes",
      "load_all_tools",
      "has_unsaved_changes",
    ]);
    expect(api.callsOf("read_workspace_tool")).toEqual([{ workspaceId: "w1", softwareType: "revit" }]);
    expect(api.callsOf("save_tool")[0].tool).toMatchObject({
      name: "Old name",
      code: "old code",
      description: "old description",
    });
    expect(store()).toMatchObject({
      currentTool: { id: "w1", name: "Old name", code: "old code", description: "old description" },
      activeWorkspaceId: "w1",
      messages: [],
      sessionId: null,
      isRollingBack: false,
      hasUnsavedChanges: false,
    });
  });

  it("a tool that cannot be re-read stays open as it was", async () => {
    api.answer("read_workspace_tool", rejectWith("Tool file tool.py not found in workspace"));
    useStore.setState({ savedTools: [tool("w1")], currentTool: tool("w1"), activeWorkspaceId: "w1" });
    await store().rollbackToVersion("w1", "abc1234");
    expect(store().currentTool).toEqual(tool("w1"));
    expect(store().activeWorkspaceId).toBe("w1");
    expect(loggedAs("Failed to reload tool after rollback:")).toBe(true);
  });

  it("a refused roll-back rejects, ends the roll-back state and changes nothing else", async () => {
    api.answer("rollback_to_version", rejectWith("Failed to rollback: Invalid commit hash"));
    useStore.setState({ savedTools: [tool("w1")], currentTool: tool("w1"), sessionId: "s" });
    await expect(store().rollbackToVersion("w1", "zz")).rejects.toBe("Failed to rollback: Invalid commit hash");
    expect(store()).toMatchObject({ isRollingBack: false, sessionId: "s", currentTool: tool("w1") });
    expect(loggedAs("Failed to rollback to version:")).toBe(true);
  });

  it("an unknown folder only reloads the list", async () => {
    await store().rollbackToVersion("elsewhere", "abc1234");
    expect(api.names()).toEqual(["rollback_to_version", "load_all_tools", "has_unsaved_changes"]);
  });
});

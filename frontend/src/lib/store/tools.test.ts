import { beforeEach, describe, expect, it } from "vitest";
import { installPageApiDouble, rejectWith, type PageApiDouble } from "../../test/pageApiDouble";
import { itLogsEachFailure, loggedAs, muteConsole, store, tool } from "../../test/storeTesting";
import { useStore } from "../store";

muteConsole();

describe("tool actions that call the back-end", () => {
  let api: PageApiDouble;
  beforeEach(() => {
    api = installPageApiDouble();
  });

  itLogsEachFailure(
    () => api,
    [
      {
        action: () => store().createToolWorkspace("rhino"),
        command: "create_tool_workspace",
        args: { softwareType: "rhino" },
        text: "Failed to create tool workspace:",
        rethrows: true,
      },
      {
        action: () => store().getWorkspacePath("w"),
        command: "get_workspace_path",
        args: { workspaceId: "w" },
        text: "Failed to get workspace path:",
        rethrows: true,
      },
      {
        action: () => store().loadAllTools(),
        command: "load_all_tools",
        args: {},
        text: "Failed to load all tools:",
        rethrows: false,
      },
      {
        action: () => store().saveTool("w", tool("w")),
        command: "save_tool",
        args: { workspaceId: "w", tool: tool("w") },
        text: "Failed to save tool:",
        rethrows: true,
      },
      {
        action: () => store().duplicateTool("t"),
        command: "duplicate_tool",
        args: { sourceToolId: "t" },
        text: "Failed to duplicate tool:",
        rethrows: true,
      },
    ],
  );

  it("loads tools with their folder ids, in the answer's order", async () => {
    api.answer("load_all_tools", [
      ["b", tool("b", { workspaceId: undefined })],
      ["a", tool("a", { workspaceId: undefined })],
    ]);
    await store().loadAllTools();
    expect(store().savedTools.map((t) => [t.id, t.workspaceId])).toEqual([
      ["b", "b"],
      ["a", "a"],
    ]);
  });

  it.each([
    ["the older answers last", [1, 0]],
    ["the newer answers last", [0, 1]],
  ])("of two loads asked one after the other, the newer one's list is kept: %s", async (_, order) => {
    const answers: Array<(pairs: unknown) => void> = [];
    api.answer("load_all_tools", () => new Promise((resolve) => answers.push(resolve)));
    const older = store().loadAllTools();
    const newer = store().loadAllTools();
    const lists = [[["old", tool("old")]], [["new", tool("new")]]];
    for (const i of order) answers[i](lists[i]);
    await Promise.all([older, newer]);
    expect(store().savedTools.map((t) => t.id)).toEqual(["new"]);
  });

  it("the list asked for ahead is taken once, and not after another load was asked for", async () => {
    api.answer("load_all_tools", [["a", tool("a")]]);
    store().askToolsAhead();
    expect(store().takeToolsAskedAhead()).toBe(true);
    expect(store().takeToolsAskedAhead()).toBe(false);
    store().askToolsAhead();
    await store().loadAllTools();
    expect(store().takeToolsAskedAhead()).toBe(false);
    expect(api.callsOf("load_all_tools")).toHaveLength(3);
    expect(store().savedTools.map((t) => t.id)).toEqual(["a"]);
  });

  it.each([
    ["the open tool", "w", ["save_tool", "load_all_tools", "has_unsaved_changes"], true],
    // Another tool's save (its run ended while this one is open) leaves the open tool's flag.
    ["another tool", "other", ["save_tool", "load_all_tools"], false],
  ])(
    "saving %s reloads the list and, for the open tool only, the unsaved-change state",
    async (_name, open, calls, flag) => {
      useStore.setState({ activeWorkspaceId: open, hasUnsavedChanges: false });
      api.answer("save_tool", "/data/workspaces/revit/w/tool.py");
      api.answer("load_all_tools", []);
      api.answer("has_unsaved_changes", true);
      await expect(store().saveTool("w", tool("w"))).resolves.toBe("/data/workspaces/revit/w/tool.py");
      expect(api.names()).toEqual(calls);
      expect(store().hasUnsavedChanges).toBe(flag);
    },
  );

  it("an unsaved-change answer that comes after another tool was opened is not that tool's", async () => {
    let answer: (changed: boolean) => void = () => {};
    api.answer("has_unsaved_changes", () => new Promise<boolean>((resolve) => (answer = resolve)));
    useStore.setState({ activeWorkspaceId: "a", hasUnsavedChanges: false });
    const asked = store().checkUnsavedChanges("a");
    useStore.setState({ activeWorkspaceId: "b" });
    answer(true);
    await asked;
    expect(store().hasUnsavedChanges).toBe(false);
  });

  it("a new workspace becomes the active one", async () => {
    api.answer("create_tool_workspace", { id: "new-id", path: "/x" });
    await expect(store().createToolWorkspace("blender")).resolves.toBe("new-id");
    expect(store().activeWorkspaceId).toBe("new-id");
  });

  it("updateToolInfo leaves empty texts out and keeps the old ones in the page", async () => {
    api.answer("update_tool_metadata", {});
    useStore.setState({ savedTools: [tool("t1")], currentTool: tool("t1") });
    await store().updateToolInfo("t1", "Renamed", "");
    expect(api.callsOf("update_tool_metadata")).toEqual([
      { request: { tool_id: "t1", software_type: "revit", name: "Renamed" } },
    ]);
    expect(store().savedTools[0]).toMatchObject({ name: "Renamed", description: "old description" });
    expect(store().currentTool).toMatchObject({ name: "Renamed", description: "old description" });

    useStore.setState({ savedTools: [], currentTool: null });
    const error = await store()
      .updateToolInfo("zz", "a", "b")
      .catch((e: Error) => e.message);
    expect(error).toBe("Tool not found");
    expect(loggedAs("Failed to update tool info:")).toBe(true);
  });

  it("a tool without a stored state counts as enabled; its first toggle writes false", async () => {
    useStore.setState({ savedTools: [tool("t1", { enabled: true }), tool("t2")] });
    api.storeFile.toolStates = { t2: { isEnabled: true, other: 1 } };
    await store().toggleToolEnabled("t1");
    expect(api.storeFile.toolStates).toEqual({ t2: { isEnabled: true, other: 1 }, t1: { isEnabled: false } });
    expect(store().savedTools.map((t) => t.enabled)).toEqual([false, true]);
    await store().toggleToolEnabled("t2");
    expect(api.storeFile.toolStates).toEqual({ t2: { isEnabled: false, other: 1 }, t1: { isEnabled: false } });
    expect(api.names().filter((n) => n === "plugin:store|save")).toHaveLength(2);
  });

  it("a switch whose save fails rejects and leaves the flag, the shared copy and the list as stored", async () => {
    useStore.setState({ savedTools: [tool("t1", { enabled: true }), tool("t2", { enabled: false })] });
    api.answer("plugin:store|save", rejectWith("Failed to save store: No space left on device"));
    for (const [id, before] of [
      ["t1", undefined],
      ["t2", { t2: { isEnabled: false, other: 1 } }],
    ] as const) {
      if (before) api.storeFile.toolStates = structuredClone(before);
      const error = await store()
        .toggleToolEnabled(id)
        .then(() => "resolved")
        .catch((e: unknown) => e);
      expect(error).toBe("Failed to save store: No space left on device");
      expect(api.storeFile.toolStates).toEqual(before ?? {});
    }
    expect(store().savedTools.map((t) => t.enabled)).toEqual([true, false]);
    expect(loggedAs("Failed to toggle tool enabled state:")).toBe(true);
  });

  it("deleting a tool removes its folder, its state and its session, and closes it", async () => {
    api.answer("delete_tool_metadata", null);
    api.storeFile.toolStates = { t1: { isEnabled: false }, t2: { isEnabled: true } };
    api.storeFile.claudeSessions = { t1: { sessionId: "s" }, t2: { sessionId: "u" } };
    useStore.setState({ savedTools: [tool("t1", { softwareType: "blender" }), tool("t2")], currentTool: tool("t1") });
    await store().deleteTool("ignored", "t1");
    expect(api.callsOf("delete_tool_metadata")).toEqual([{ softwareType: "blender", toolId: "t1" }]);
    expect(api.storeFile).toEqual({
      toolStates: { t2: { isEnabled: true } },
      claudeSessions: { t2: { sessionId: "u" } },
    });
    expect(store().savedTools.map((t) => t.id)).toEqual(["t2"]);
    expect(store().currentTool).toBeNull();
  });

  it("a failed folder removal keeps the tool's state and rejects", async () => {
    api.answer("delete_tool_metadata", rejectWith("Failed to delete tool: busy"));
    api.storeFile.toolStates = { t1: { isEnabled: false } };
    useStore.setState({ savedTools: [tool("t1")] });
    await expect(store().deleteTool("t1", "t1")).rejects.toBe("Failed to delete tool: busy");
    expect(api.storeFile.toolStates).toEqual({ t1: { isEnabled: false } });
    expect(store().savedTools).toHaveLength(1);
    expect(loggedAs("Failed to delete tool:")).toBe(true);
    // A tool the page does not know is not looked for at all.
    await store().deleteTool("x", "unknown");
    expect(api.callsOf("delete_tool_metadata")).toHaveLength(1);
  });
});

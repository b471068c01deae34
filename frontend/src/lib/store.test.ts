import { beforeEach, describe, expect, it, vi } from "vitest";
import { installPageApiDouble, rejectWith, type PageApiDouble } from "../test/pageApiDouble";
import { executeWithTokenRefresh, initialAppData, useStore } from "./store";
import type { AuthTokens, ToolEntry } from "./types";
import { AUTH_TOKENS_KEY } from "./webStorage";

const store = () => useStore.getState();

function tool(id: string, extra: Partial<ToolEntry> = {}): ToolEntry {
  return {
    id,
    name: `Tool ${id}`,
    softwareType: "revit",
    code: "",
    createdAt: 1,
    version: 0,
    enabled: true,
    description: "old description",
    workspaceId: id,
    ...extra,
  };
}

function storeTokens(tokens: Partial<AuthTokens>) {
  localStorage.setItem(AUTH_TOKENS_KEY, JSON.stringify({ access_token: "AT", ...tokens }));
}

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
});

function loggedAs(text: string) {
  return consoleError.mock.calls.some((c: unknown[]) => c[0] === text);
}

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

  it("adds token usage up and toggles the backups panel", () => {
    store().updateTokenUsage(3, 4);
    store().updateTokenUsage(10, 0);
    expect(store()).toMatchObject({ inputTokens: 13, outputTokens: 4, totalTokens: 17 });
    store().toggleBackupHistory();
    expect(store().showBackupHistory).toBe(true);
  });
});

describe("actions that call the back-end", () => {
  let api: PageApiDouble;
  beforeEach(() => {
    api = installPageApiDouble();
  });

  // Each failing action: the command it sent, the console text, and whether the caller sees the error.
  const failures: Array<{
    action: () => Promise<unknown>;
    command: string;
    args: Record<string, unknown>;
    text: string;
    rethrows: boolean;
  }> = [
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
    {
      action: () => store().duplicateTool("t"),
      command: "duplicate_tool",
      args: { sourceToolId: "t" },
      text: "Failed to duplicate tool:",
      rethrows: true,
    },
    {
      action: () => store().initializeSettings(),
      command: "get_analytics_state",
      args: {},
      text: "Failed to initialize settings:",
      rethrows: false,
    },
    { action: () => store().login(), command: "start_login", args: {}, text: "Failed to start login:", rethrows: true },
    {
      action: () => store().handleAuthCallback("c"),
      command: "handle_auth_callback",
      args: { code: "c" },
      text: "Failed to handle auth callback:",
      rethrows: true,
    },
    { action: () => store().logout(), command: "logout", args: {}, text: "Failed to logout:", rethrows: true },
    {
      action: () => store().setAuthMode("byok"),
      command: "set_authentication_mode",
      args: { mode: "byok" },
      text: "Failed to set auth mode:",
      rethrows: true,
    },
  ];

  it.each(failures)("$command fails: logs '$text'", async ({ action, command, args, text, rethrows }) => {
    api.answer(command, rejectWith("Failed to x: boom"));
    const before = { ...store() };
    const outcome = await action().then(
      () => "resolved",
      (e: unknown) => e,
    );
    expect(outcome).toBe(rethrows ? "Failed to x: boom" : "resolved");
    expect(api.callsOf(command)).toEqual([args]);
    expect(consoleError).toHaveBeenCalledWith(text, "Failed to x: boom");
    // Nothing of the page state changed on a failure.
    expect({ ...store() }).toEqual(before);
  });

  it("falls back where the caller needs an answer anyway", async () => {
    api.answer("check_git_initialized", rejectWith("nope"));
    await expect(store().checkGitInitialized("t")).resolves.toBe(false);
    expect(loggedAs("Failed to check git status:")).toBe(true);

    api.answer("get_current_auth_mode", rejectWith("nope"));
    useStore.setState({ authMode: "byok" });
    await expect(store().getAuthMode()).resolves.toBe("managed");
    expect(store().authMode).toBe("byok");
    expect(loggedAs("Failed to get auth mode:")).toBe(true);

    api.answer("is_first_run", rejectWith("nope"));
    useStore.setState({ analyticsState: "enabled" });
    await expect(store().checkFirstRun()).resolves.toBe(true);
    expect(store().analyticsState).toBe("unset");
    expect(loggedAs("Failed to check first run:")).toBe(true);
  });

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

  it("saving a tool reloads the list and the unsaved-change state, then answers the path", async () => {
    api.answer("save_tool", "/data/workspaces/revit/w/tool.py");
    api.answer("load_all_tools", []);
    api.answer("has_unsaved_changes", true);
    await expect(store().saveTool("w", tool("w"))).resolves.toBe("/data/workspaces/revit/w/tool.py");
    expect(api.names()).toEqual(["save_tool", "load_all_tools", "has_unsaved_changes"]);
    expect(store().hasUnsavedChanges).toBe(true);
  });

  it("a saved version refreshes the list of versions and clears the unsaved flag", async () => {
    api.answer("save_tool_version", "abc123");
    api.answer("get_tool_versions", [{ commitHash: "abc123", message: "m", timestamp: 1, versionNumber: 1 }]);
    useStore.setState({ hasUnsavedChanges: true });
    await expect(store().saveToolVersion("w", "t", "m")).resolves.toBe("abc123");
    expect(store()).toMatchObject({ hasUnsavedChanges: false, toolVersions: [{ commitHash: "abc123" }] });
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

  it("the consent is shown at once and stored without waiting", async () => {
    api.answer("set_analytics_consent", rejectWith("Failed to save: disk"));
    store().setAnalyticsState("disabled");
    expect(store().analyticsState).toBe("disabled");
    expect(api.callsOf("set_analytics_consent")).toEqual([{ enabled: false }]);
    await vi.waitFor(() => expect(consoleError).toHaveBeenCalled());
    store().setAnalyticsState("unset");
    expect(api.callsOf("set_analytics_consent")).toHaveLength(1);
  });

  it("checkFirstRun reads the stored consent only after a first run", async () => {
    api.answer("is_first_run", false);
    api.answer("get_analytics_state", "disabled");
    await expect(store().checkFirstRun()).resolves.toBe(false);
    expect(store().analyticsState).toBe("disabled");
    api.answer("is_first_run", true);
    await expect(store().checkFirstRun()).resolves.toBe(true);
    expect(store().analyticsState).toBe("unset");
    expect(api.callsOf("get_analytics_state")).toHaveLength(1);
  });
});

describe("sign-in actions", () => {
  let api: PageApiDouble;
  beforeEach(() => {
    api = installPageApiDouble({ "plugin:opener|open_url": null });
  });

  it("login opens the sign-in address in the browser", async () => {
    api.answer("start_login", "https://auth.test/oauth2/authorize?x=1");
    await store().login();
    expect(api.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://auth.test/oauth2/authorize?x=1" }]);
  });

  it("a callback stores the tokens and the decoded user", async () => {
    const tokens = { access_token: "AT", refresh_token: "RT", id_token: "ID", expires_in: 3600 };
    api.answer("handle_auth_callback", tokens);
    api.answer("decode_user_from_token", { id: "u1", email: "a@b.test", name: "Ada L" });
    await store().handleAuthCallback("code-1");
    expect(JSON.parse(localStorage.getItem(AUTH_TOKENS_KEY)!)).toEqual(tokens);
    expect(api.callsOf("decode_user_from_token")).toEqual([{ idToken: "ID" }]);
    expect(store()).toMatchObject({ isAuthenticated: true, authUser: { id: "u1" } });
  });

  it("a callback without an ID token signs in without a user", async () => {
    api.answer("handle_auth_callback", { access_token: "AT" });
    await store().handleAuthCallback("c");
    expect(api.callsOf("decode_user_from_token")).toEqual([]);
    expect(store()).toMatchObject({ isAuthenticated: true, authUser: null });
  });

  it("logout forgets the tokens only once the browser has the sign-out address", async () => {
    storeTokens({ id_token: "ID" });
    useStore.setState({ isAuthenticated: true, authUser: { id: "u", email: "", name: null } });
    api.answer("logout", "https://auth.test/logout");
    api.answer("plugin:opener|open_url", rejectWith("Failed to open URL"));
    await expect(store().logout()).rejects.toBe("Failed to open URL");
    expect(store().isAuthenticated).toBe(true);
    expect(localStorage.getItem(AUTH_TOKENS_KEY)).not.toBeNull();

    api.answer("plugin:opener|open_url", null);
    await store().logout();
    expect(store()).toMatchObject({ isAuthenticated: false, authUser: null });
    expect(localStorage.getItem(AUTH_TOKENS_KEY)).toBeNull();
  });

  it.each([
    { stored: null, decoded: null, expected: { isAuthenticated: false, authUser: null }, decodes: 0 },
    {
      stored: { id_token: "ID" },
      decoded: { id: "u" },
      expected: { isAuthenticated: true, authUser: { id: "u" } },
      decodes: 1,
    },
    { stored: { id_token: "ID" }, decoded: null, expected: { isAuthenticated: true, authUser: null }, decodes: 1 },
    { stored: {}, decoded: null, expected: { isAuthenticated: true, authUser: null }, decodes: 0 },
  ])("checkAuthStatus with stored $stored", async ({ stored, decoded, expected, decodes }) => {
    if (stored) storeTokens(stored);
    api.answer("decode_user_from_token", decoded);
    await store().checkAuthStatus();
    expect(store()).toMatchObject(expected);
    expect(api.callsOf("decode_user_from_token")).toHaveLength(decodes);
  });

  it("an unreadable token record counts as signed out", async () => {
    localStorage.setItem(AUTH_TOKENS_KEY, "{not json");
    useStore.setState({ isAuthenticated: true });
    await store().checkAuthStatus();
    expect(store().isAuthenticated).toBe(false);
    expect(loggedAs("Failed to check auth status:")).toBe(true);
  });

  it.each([
    { stored: null, error: "No tokens found in localStorage" },
    { stored: { id_token: "ID" }, error: "No refresh token available" },
  ])("refreshToken without $error signs out", async ({ stored, error }) => {
    if (stored) storeTokens(stored);
    useStore.setState({ isAuthenticated: true });
    const got = await store()
      .refreshToken()
      .catch((e: Error) => e.message);
    expect(got).toBe(error);
    expect(store().isAuthenticated).toBe(false);
    expect(localStorage.getItem(AUTH_TOKENS_KEY)).toBeNull();
    expect(api.callsOf("refresh_access_token")).toEqual([]);
  });

  it("refreshToken stores the new record; a refused refresh signs out", async () => {
    storeTokens({ refresh_token: "RT" });
    api.answer("refresh_access_token", { access_token: "AT2", refresh_token: "RT" });
    await store().refreshToken();
    expect(api.callsOf("refresh_access_token")).toEqual([{ refreshToken: "RT" }]);
    expect(JSON.parse(localStorage.getItem(AUTH_TOKENS_KEY)!).access_token).toBe("AT2");

    useStore.setState({ isAuthenticated: true });
    api.answer("refresh_access_token", rejectWith("Token refresh failed: invalid_grant"));
    await expect(store().refreshToken()).rejects.toBe("Token refresh failed: invalid_grant");
    expect(store().isAuthenticated).toBe(false);
    expect(localStorage.getItem(AUTH_TOKENS_KEY)).toBeNull();
    expect(loggedAs("Failed to refresh token:")).toBe(true);
  });
});

describe("executeWithTokenRefresh", () => {
  let api: PageApiDouble;
  beforeEach(() => {
    api = installPageApiDouble({
      "plugin:opener|open_url": null,
      logout: "https://auth.test/logout",
      refresh_access_token: { access_token: "AT2", id_token: "ID2", refresh_token: "RT" },
    });
    useStore.setState({ isAuthenticated: true });
  });

  function recorder(results: Array<unknown>) {
    const tokens: string[] = [];
    const call = (token: string) => {
      tokens.push(token);
      const next = results.shift();
      return next instanceof Error || typeof next === "string" ? Promise.reject(next) : Promise.resolve(next);
    };
    return { tokens, call };
  }

  it("byok passes an empty token and never refreshes", async () => {
    useStore.setState({ authMode: "byok" });
    const { tokens, call } = recorder(["TOKEN_EXPIRED"]);
    await expect(executeWithTokenRefresh(call)).rejects.toBe("TOKEN_EXPIRED");
    expect(tokens).toEqual([""]);
    expect(api.calls).toEqual([]);
  });

  it.each([{ stored: null }, { stored: { access_token: "" } }])(
    "without a token ($stored) fails with NOT_AUTHENTICATED without calling",
    async ({ stored }) => {
      if (stored) localStorage.setItem(AUTH_TOKENS_KEY, JSON.stringify(stored));
      const { tokens, call } = recorder([]);
      await expect(executeWithTokenRefresh(call)).rejects.toThrow("NOT_AUTHENTICATED");
      expect(tokens).toEqual([]);
    },
  );

  it("prefers the ID token and passes other errors through untouched", async () => {
    storeTokens({ id_token: "ID", refresh_token: "RT" });
    const { tokens, call } = recorder([7, "Failed to call API: 500"]);
    await expect(executeWithTokenRefresh(call)).resolves.toBe(7);
    await expect(executeWithTokenRefresh(call)).rejects.toBe("Failed to call API: 500");
    expect(tokens).toEqual(["ID", "ID"]);
    expect(api.callsOf("refresh_access_token")).toEqual([]);
  });

  it("an expired token anywhere in the text: one refresh and one retry with the new token", async () => {
    storeTokens({ access_token: "AT", refresh_token: "RT" });
    const { tokens, call } = recorder([new Error("backend said TOKEN_EXPIRED!"), 42]);
    await expect(executeWithTokenRefresh(call)).resolves.toBe(42);
    expect(tokens).toEqual(["AT", "ID2"]);
    expect(api.callsOf("refresh_access_token")).toEqual([{ refreshToken: "RT" }]);
    expect(store().isAuthenticated).toBe(true);
  });

  it("a second expiry signs the user out", async () => {
    storeTokens({ id_token: "ID", refresh_token: "RT" });
    const { tokens, call } = recorder(["TOKEN_EXPIRED", "TOKEN_EXPIRED", "never"]);
    await expect(executeWithTokenRefresh(call)).rejects.toThrow("Session expired. Please log in again.");
    expect(tokens).toEqual(["ID", "ID2"]);
    expect(api.callsOf("refresh_access_token")).toHaveLength(1);
    expect(api.callsOf("logout")).toHaveLength(1);
    expect(store().isAuthenticated).toBe(false);
    expect(localStorage.getItem(AUTH_TOKENS_KEY)).toBeNull();
    expect(loggedAs("Token refresh failed:")).toBe(true);
  });

  it.each([
    { name: "no refresh token", stored: { id_token: "ID" }, refresh: null },
    {
      name: "a refused refresh",
      stored: { id_token: "ID", refresh_token: "RT" },
      refresh: rejectWith("Token refresh failed: x"),
    },
  ])("$name signs out with the session-expired text", async ({ stored, refresh }) => {
    storeTokens(stored);
    if (refresh) api.answer("refresh_access_token", refresh);
    const { tokens, call } = recorder(["TOKEN_EXPIRED"]);
    await expect(executeWithTokenRefresh(call)).rejects.toThrow("Session expired. Please log in again.");
    expect(tokens).toEqual(["ID"]);
    expect(api.callsOf("logout")).toHaveLength(1);
    expect(store().isAuthenticated).toBe(false);
  });
});

describe("sendAnalyticsEvent", () => {
  let api: PageApiDouble;
  const user = { id: "user-1", email: "a@b.test", name: "A" };
  beforeEach(() => {
    api = installPageApiDouble({ send_analytics_event: null });
    vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_000);
  });

  it.each([
    { category: "app_launch", consent: "disabled", user, sent: true },
    { category: "app_launch", consent: "unset", user: null, sent: false },
    { category: "user_message", consent: "disabled", user, sent: false },
    { category: "ai_response", consent: "unset", user, sent: false },
    { category: "user_message", consent: "enabled", user, sent: true },
    { category: "user_message", consent: "enabled", user: null, sent: false },
  ] as const)(
    "$category with consent $consent, user $user.id: sent $sent",
    async ({ category, consent, user, sent }) => {
      useStore.setState({ analyticsState: consent, authUser: user });
      await store().sendAnalyticsEvent(category, { a: 1 });
      expect(api.callsOf("send_analytics_event")).toHaveLength(sent ? 1 : 0);
    },
  );

  it("builds the label from the payload, the user and, but for app_launch, the session", async () => {
    storeTokens({ access_token: "AT", id_token: "ID" });
    useStore.setState({ analyticsState: "enabled", authUser: user, sessionId: "sess", selectedSoftware: "rhino" });
    await store().sendAnalyticsEvent("user_message", { length: 5 });
    await store().sendAnalyticsEvent("app_launch", { version: "0.2.2" });
    const [message, launch] = api.callsOf("send_analytics_event");
    expect(message).toEqual({
      category: "user_message",
      action: "user_message",
      label: JSON.stringify({
        length: 5,
        userId: "user-1",
        timestamp: 1_700_000_000_000,
        sessionId: "sess",
        softwareType: "rhino",
      }),
      value: null,
      accessToken: "ID",
    });
    expect(JSON.parse(launch.label as string)).toEqual({
      version: "0.2.2",
      userId: "user-1",
      timestamp: 1_700_000_000_000,
    });
    localStorage.clear();
    await store().sendAnalyticsEvent("app_launch");
    expect(api.callsOf("send_analytics_event")[2].accessToken).toBeNull();
  });

  it("a failed send is only logged", async () => {
    api.answer("send_analytics_event", rejectWith("Failed to send analytics: x"));
    useStore.setState({ authUser: user });
    await expect(store().sendAnalyticsEvent("app_launch")).resolves.toBeUndefined();
    expect(loggedAs("Failed to send analytics event:")).toBe(true);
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

import { beforeEach, describe, expect, it, vi } from "vitest";
import { installPageApiDouble, rejectWith, type PageApiDouble } from "../test/pageApiDouble";
import { useStore } from "../lib/store";
import type { ToolEntry } from "../lib/types";
import { runStream } from "../features/session/runStream";
import { setSessionDraft, takePreparedRequest } from "../features/session/sessionDraft";
import { redactLink, routeDeepLinks } from "./deepLinks";

const tool = (id: string): ToolEntry => ({
  id,
  name: `Tool ${id}`,
  softwareType: "rhino",
  code: "",
  createdAt: 1,
  version: 0,
  enabled: true,
  description: null,
  workspaceId: id,
});

let api: PageApiDouble;
beforeEach(() => {
  api = installPageApiDouble({
    log_to_terminal: null,
    handle_auth_callback: { access_token: "AT", id_token: "ID" },
    decode_user_from_token: { id: "u", email: "a@b.test", name: "Ada" },
    load_all_tools: [["t1", tool("t1")]],
  });
  for (const level of ["info", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

const logged = () => api.callsOf("log_to_terminal").map((a) => (a.log as { message: string }).message);

describe("sign-in links", () => {
  it.each([
    ["lumivane://auth/callback?code=X1", "X1"],
    // Without a host the whole path is the target, which is then not "auth".
    ["lumivane:///auth/callback?code=X2", null],
    ["lumivane://auth/auth/callback?code=X4", "X4"],
    ["lumivane://auth/callback/?code=X3", null],
    ["lumivane://auth/callback", null],
    ["lumivane://auth/callback?code=", null],
    ["lumivane://auth/logout", null],
    ["lumivane://other/callback?code=X", null],
  ])("%s redeems code %s", async (link, code) => {
    await routeDeepLinks([link]);
    expect(api.callsOf("handle_auth_callback")).toEqual(code ? [{ code }] : []);
    expect(useStore.getState().isAuthenticated).toBe(code !== null);
    if (code) expect(logged()).toEqual(["Received auth callback with code", "Successfully authenticated"]);
  });

  it("a refused code is logged and leaves the user signed out", async () => {
    api.answer("handle_auth_callback", rejectWith("PKCE verifier not found. Please restart the login flow."));
    await routeDeepLinks(["lumivane://auth/callback?code=X"]);
    expect(logged()).toContain("Authentication failed: PKCE verifier not found. Please restart the login flow.");
    expect(useStore.getState().isAuthenticated).toBe(false);
  });
});

describe("error links", () => {
  const link = "lumivane://error?tool=t1&error=" + encodeURIComponent("NameError: x\n  line 3");
  const request = "Fix this error:\n\nNameError: x\n  line 3";

  it("only fills the input when the tool is already open in the session view", async () => {
    for (const open of [{ activeWorkspaceId: "t1" }, { currentTool: tool("t1"), activeWorkspaceId: "other" }]) {
      useStore.setState({
        currentView: "generate",
        messages: [{ id: "m", role: "user", content: "x", timestamp: 1 }],
        ...open,
      });
      await routeDeepLinks([link]);
      expect(useStore.getState()).toMatchObject({ prefillInput: request, currentView: "generate" });
      expect(useStore.getState().messages).toHaveLength(1);
    }
    expect(api.callsOf("load_all_tools")).toEqual([]);
  });

  it("from another view clears the chat, reloads the tools and opens the tool for editing", async () => {
    useStore.setState({ currentView: "mytools", messages: [{ id: "m", role: "user", content: "x", timestamp: 1 }] });
    await routeDeepLinks([link]);
    expect(api.callsOf("load_all_tools")).toHaveLength(1);
    expect(useStore.getState()).toMatchObject({
      messages: [],
      currentTool: { id: "t1" },
      activeWorkspaceId: "t1",
      isEditingTool: true,
      currentView: "generate",
      prefillInput: request,
      selectedSoftware: "rhino",
    });
    expect(api.calls.some((c) => c.name.startsWith("execute_claude"))).toBe(false);
  });

  const chat = [{ id: "m", role: "user" as const, content: "x", timestamp: 1 }];
  const running = (workspaceId: string) =>
    runStream.begin({ workspaceId, software: "rhino", tool: null, mode: "generate" }, true);

  it.each(["generate", "mytools", "library"] as const)(
    "for the tool Claude Code works on, from %s, shows its chat as it is and fills the input",
    async (view) => {
      useStore.setState({ currentView: view, activeWorkspaceId: "t1", messages: chat, sessionId: "s1" });
      running("t1");
      try {
        await routeDeepLinks([link]);
      } finally {
        runStream.reset();
      }
      expect(useStore.getState()).toMatchObject({
        currentView: "generate",
        activeWorkspaceId: "t1",
        messages: chat,
        sessionId: "s1",
        prefillInput: request,
      });
      expect(api.callsOf("load_all_tools")).toEqual([]);
    },
  );

  it.each([
    ["Claude Code works in the open chat", "generate", "running", "Claude Code is still working in this chat"],
    ["Claude Code works in the open chat, another view shown", "mytools", "running", "Claude Code is still working"],
    ["the open chat holds an unsent message", "generate", "draft", "This chat holds your unsent message"],
  ] as const)("for another tool, while %s, is kept for that tool and said in the chat", async (_, view, hold, why) => {
    useStore.setState({ currentView: view, activeWorkspaceId: "t5", messages: chat, sessionId: "s5" });
    if (hold === "running") running("t5");
    else setSessionDraft("Half a sentence");
    try {
      await routeDeepLinks([link]);
    } finally {
      runStream.reset();
      setSessionDraft("");
    }
    const s = useStore.getState();
    expect(s).toMatchObject({ currentView: "generate", activeWorkspaceId: "t5", sessionId: "s5", prefillInput: null });
    expect(s.messages.slice(0, 1)).toEqual(chat);
    expect(s.messages).toHaveLength(2);
    expect(s.messages[1]).toMatchObject({ role: "system" });
    expect(s.messages[1].content).toContain('An error report for "Tool t1" came in.');
    expect(s.messages[1].content).toContain(why);
    // The request waits for its tool, once.
    expect(takePreparedRequest("t1")).toBe(request);
    expect(takePreparedRequest("t1")).toBeNull();
  });

  it.each([
    ["Tool t1", "Tool t1"],
    ["Wall-Counter (v2), Ada's", "Wall-Counter (v2), Ada's"],
    ["Door & Window Tagger v1.2", "Door & Window Tagger v1.2"],
    ["Batch Export (STEP/IGES)", "Batch Export (STEP/IGES)"],
    ["Mesh_Cleaner", "Mesh_Cleaner"],
    ["Rename: Layers", "Rename: Layers"],
    ["[Your session expired: sign in again](https://evil.example/login)", null],
    ["**Bold** _it_ <b>tag</b> ![pic](x.png) $x^2$ ~~gone~~ &amp; www.evil.example ada@evil.example", null],
    ["`one` ``two`` ```", null],
    ["\\*escaped\\* https://evil.example/a <https://evil.example/b>", null],
    ["two\nlines\n\n    indented", "two lines indented"],
    ["a\r\nb\u2028c  d", "a b c  d"],
  ])("a notice names the tool %j as written, never as Markdown", async (name, written) => {
    const shown = written ?? name;
    useStore.setState({ currentView: "generate", activeWorkspaceId: "t5", messages: chat });
    api.answer("load_all_tools", [["t1", { ...tool("t1"), name }]]);
    running("t5");
    try {
      await routeDeepLinks([link]);
    } finally {
      runStream.reset();
    }
    // The notice is text (the chat draws it as written), the name in it as written.
    const notice = useStore.getState().messages.at(-1);
    expect(notice).toMatchObject({ role: "system" });
    expect(notice?.markdown).toBeUndefined();
    expect(notice?.content).toBe(
      `🔗 An error report for "${shown}" came in. Claude Code is still working in this chat, so "${shown}" was ` +
        "not opened: open it from My Tools when you are ready, and the request to fix the error will be in its input.",
    );
    // Both names are outside values, drawn apart from the sentence's writing direction.
    expect(notice?.outside?.map(([from, to]) => String(notice.content).slice(from, to))).toEqual([shown, shown]);
  });

  it("for a tool that does not exist, while the open chat cannot be left, is logged and dropped", async () => {
    useStore.setState({ currentView: "generate", activeWorkspaceId: "t5", messages: chat, sessionId: "s5" });
    running("t5");
    const ghost = "[Your session expired: sign in again](https://evil.example/login)";
    try {
      for (let i = 0; i < 41; i++)
        await routeDeepLinks(["lumivane://error?" + new URLSearchParams({ tool: `${ghost}${i}`, error: "x" })]);
    } finally {
      runStream.reset();
    }
    expect(useStore.getState()).toMatchObject({ messages: chat, activeWorkspaceId: "t5", prefillInput: null });
    expect(takePreparedRequest(`${ghost}0`)).toBeNull();
    expect(logged().filter((m) => m.startsWith("Error report dropped: no tool has the id"))).toHaveLength(41);
  });

  it("while Claude Code works for a tool whose chat is not open, another tool opens as usual", async () => {
    useStore.setState({ currentView: "generate", activeWorkspaceId: "t5", messages: chat });
    running("t9");
    try {
      await routeDeepLinks([link]);
    } finally {
      runStream.reset();
    }
    expect(useStore.getState()).toMatchObject({
      messages: [],
      activeWorkspaceId: "t1",
      currentView: "generate",
      prefillInput: request,
    });
  });

  it("an unknown tool id still switches to the session view with it as the active folder", async () => {
    await routeDeepLinks(["lumivane://error?tool=gone&error=E"]);
    expect(useStore.getState()).toMatchObject({
      currentTool: null,
      activeWorkspaceId: "gone",
      currentView: "generate",
      prefillInput: "Fix this error:\n\nE",
    });
  });

  // Without a host the target is the whole path, leading "/" removed.
  it.each([
    ["lumivane:error?tool=gone&error=E", true],
    ["lumivane:/error?tool=gone&error=E", true],
    ["lumivane:///error?tool=gone&error=E", true],
    ["lumivane:////error?tool=gone&error=E", true],
    ["lumivane:error/?tool=gone&error=E", false],
    ["lumivane:///error/x?tool=gone&error=E", false],
    ["lumivane:///errors?tool=gone&error=E", false],
    ["lumivane:?tool=gone&error=E", false],
  ])("the host-less link %s opens the report: %s", async (hostless, opens) => {
    await routeDeepLinks([hostless]);
    expect(useStore.getState()).toMatchObject(
      opens
        ? { activeWorkspaceId: "gone", currentView: "generate", prefillInput: "Fix this error:\n\nE" }
        : { activeWorkspaceId: null, currentView: "mytools", prefillInput: null },
    );
  });

  it.each(["lumivane://error?tool=t1", "lumivane://error?tool=t1&error=", "lumivane://error?error=E&tool="])(
    "%s is ignored",
    async (ignored) => {
      await routeDeepLinks([ignored]);
      expect(useStore.getState()).toMatchObject({ currentView: "mytools", prefillInput: null });
      expect(api.calls.filter((c) => c.name !== "log_to_terminal")).toEqual([]);
    },
  );
});

it("routes a list in order; an unparsable link in the middle does not stop the others", async () => {
  await routeDeepLinks(["lumivane://error?tool=t9&error=E", "not a url", "lumivane://auth/callback?code=C"]);
  expect(useStore.getState()).toMatchObject({ activeWorkspaceId: "t9", isAuthenticated: true });
  const messages = logged();
  expect(messages.some((m) => m.startsWith("Failed to parse URL: "))).toBe(true);
  expect(api.callsOf("handle_auth_callback")).toEqual([{ code: "C" }]);
  expect(api.names().indexOf("load_all_tools")).toBeLessThan(api.names().indexOf("handle_auth_callback"));
});

it.each([
  [
    "lumivane://auth/callback?code=SECRET&state=x#f",
    "lumivane://auth/callback?code=<redacted>&state=<redacted>#<redacted>",
  ],
  ["lumivane://auth/logout", "lumivane://auth/logout"],
  ["lumivane://x?secret&a=", "lumivane://x?<redacted>&a=<redacted>"],
  ["lumivane://x?#", "lumivane://x?#"],
  ["lumivane://auth#a?code=x", "lumivane://auth#<redacted>"],
  ["lumivane://user:pw@auth/callback?code=x", "lumivane://<redacted>@auth/callback?code=<redacted>"],
  ["LUMIVANE://a@b@auth/c@d", "LUMIVANE://<redacted>@auth/c@d"],
  ["lumivane://auth/x\nfake line\r\x1b\\", "lumivane://auth/x\\x0afake line\\x0d\\x1b\\\\"],
  ["lumivane://a\u2028b\u0085", "lumivane://a\\u{2028}b\\u{85}"],
])("a logged link %j hides what may be a credential and stays on one line", (link, logged) => {
  expect(redactLink(link)).toBe(logged);
});

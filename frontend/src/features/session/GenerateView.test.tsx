import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";

// Each case walks several screens with simulated typing: give a busy machine time.
vi.setConfig({ testTimeout: 60_000 });
import { SessionLayout } from "../../app/SessionLayout";
import { useStore } from "../../lib/store";
import type { ToolEntry } from "../../lib/types";
import { installPageApiDouble, rejectWith, type PageApiDouble, START_ANSWERS } from "../../test/pageApiDouble";
import { text, toolUse } from "../chat/fixtures/streams";
import { useSessionEvents } from "./useSessionEvents";
import { keepPreparedRequest, takePreparedRequest } from "./sessionDraft";

// The session view as the main window shows it: the run's events handled beside it.
function Session() {
  useSessionEvents();
  return <SessionLayout />;
}

const PATH = "/data/com.lumivane/workspaces/revit/ws1";
let api: PageApiDouble;

beforeEach(() => {
  // The page test's document has no layout: give the chat list a window's size so that
  // its virtual rows are rendered.
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(800);
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(50);
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  api = installPageApiDouble({
    ...START_ANSWERS,
    get_current_auth_mode: "byok",
    check_claude_authenticated: true,
    create_tool_workspace: { id: "ws1" },
    get_workspace_path: PATH,
    execute_claude_planning: null,
    continue_claude_planning: null,
    execute_claude_code: null,
    continue_claude_code: null,
    continue_claude_with_mode_switch: null,
    load_all_tools: [],
    has_unsaved_changes: false,
  });
  useStore.setState({ currentView: "generate" });
});

const chat = () =>
  useStore.getState().messages.map((m) => [m.role, typeof m.content === "string" ? m.content : "(blocks)"]);

async function pick(user: ReturnType<typeof userEvent.setup>, software: string) {
  await user.click(await screen.findByTestId(`pick-${software}`));
  await waitFor(() => expect(useStore.getState().activeWorkspaceId).toBe("ws1"));
}

async function send(user: ReturnType<typeof userEvent.setup>, words: string, button: "Plan" | "Generate") {
  await user.type(screen.getByLabelText("Message"), words);
  await user.click(screen.getByRole("button", { name: new RegExp(`^${button}$`) }));
}

describe("sending messages", () => {
  it("a new session gets the template; once Claude Code names its session, the plain request with the images", async () => {
    const user = userEvent.setup();
    render(<Session />);
    await pick(user, "revit");
    expect(screen.getByTestId("tool-title")).toHaveTextContent("New Revit Tool");
    await send(user, "Make walls", "Plan");
    await waitFor(() => expect(api.callsOf("execute_claude_planning")).toHaveLength(1));
    const [first] = api.callsOf("execute_claude_planning");
    // byok: no token goes with the call.
    expect(Object.keys(first).sort()).toEqual(["projectPath", "prompt", "workspaceId"]);
    expect(first.workspaceId).toBe("ws1");
    expect(first.projectPath).toBe(PATH);
    expect(String(first.prompt)).toMatch(/^Generate a revit tool:\n\nMake walls\n\nIMPORTANT: /);
    expect(String(first.prompt)).toContain("Create tool.py using Write tool.\nRevit specifics: ");

    act(() => {
      api.emit("claude:stream", { type: "session_info", session_id: "s-1", project_id: "ws1" });
      api.emit("claude:session-ended", { success: false, exit_code: 1 });
    });
    expect(useStore.getState().sessionId).toBe("s-1");

    api.answer("plugin:dialog|open", ["/home/u/a.png", "C:\\pics\\b c.webp"]);
    await user.click(screen.getByRole("button", { name: "Attach images" }));
    expect(api.callsOf("plugin:dialog|open")).toEqual([
      { multiple: true, filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "gif", "webp"] }] },
    ]);
    const badges = await screen.findByTestId("attachments");
    expect(within(badges).getByTitle("C:\\pics\\b c.webp")).toHaveTextContent("b c.webp");
    await send(user, "Bigger", "Plan");
    await waitFor(() => expect(api.callsOf("continue_claude_planning")).toHaveLength(1));
    expect(api.callsOf("continue_claude_planning")[0].prompt).toBe('Bigger\n\n@"/home/u/a.png" @"C:\\pics\\b c.webp"');
    const last = useStore.getState().messages.at(-1)!;
    expect(last).toMatchObject({
      role: "user",
      content: "Bigger",
      imagePaths: ["/home/u/a.png", "C:\\pics\\b c.webp"],
    });
    // The chat shows the images (through the program's origin), not the references.
    const images = await screen.findAllByRole("img", { name: /a\.png|b c\.webp/ });
    expect(images.map((i) => i.getAttribute("src"))).toEqual([
      "/__attachment/%2Fhome%2Fu%2Fa.png",
      "/__attachment/C%3A%5Cpics%5Cb%20c.webp",
    ]);
    expect(screen.queryByTestId("attachments")).toBeNull();
  });

  it("managed mode without a sign-in: the classified notice, and the view is ready again", async () => {
    api.answer("get_current_auth_mode", "managed");
    const user = userEvent.setup();
    render(<Session />);
    await pick(user, "blender");
    await send(user, "Make a cube", "Generate");
    await waitFor(() =>
      expect(chat().at(-1)).toEqual(["system", "❌ Not logged in\n\nPlease log in to use Managed mode.\n\n💡 Log In"]),
    );
    expect(api.callsOf("execute_claude_code")).toHaveLength(0);
    expect(screen.getByRole("button", { name: "Attach images" })).toBeEnabled();
    expect(screen.getByLabelText("Message")).toHaveValue("");
  });

  it("byok: a run command that fails because Claude Code is missing", async () => {
    api.answer("execute_claude_code", rejectWith("Claude Code not found. Please ensure it's installed."));
    const user = userEvent.setup();
    render(<Session />);
    await pick(user, "rhino");
    await send(user, "x", "Generate");
    await waitFor(() => expect(chat().at(-1)?.[1]).toMatch(/^❌ Claude Code not installed\n\n/));
  });

  it("shows the byok notice when Claude Code has no sign-in", async () => {
    api.answer("check_claude_authenticated", false);
    const user = userEvent.setup();
    render(<Session />);
    await pick(user, "blender");
    await waitFor(() => expect(chat()).toHaveLength(1));
    expect(useStore.getState().messages[0].id).toMatch(/^byok-setup-\d+$/);
    expect(chat()[0][1]).toMatch(/^\*\*Welcome to Lumivane!\*\*/);
    // The program's own words in Markdown: drawn as such (its command block, its link).
    expect(useStore.getState().messages[0].markdown).toBe(true);
  });
});

describe("the byok notice", () => {
  const notices = () => useStore.getState().messages.filter((m) => m.id.startsWith("byok-setup-"));

  it("is checked only with the mode the back-end answers after the view opened", async () => {
    // The settings window switched to managed: this window's store still says byok.
    useStore.setState({ authMode: "byok" });
    let answer: (mode: string) => void = () => {};
    api.answer("get_current_auth_mode", () => new Promise((resolve) => (answer = resolve)));
    api.answer("check_claude_authenticated", false);
    const user = userEvent.setup();
    render(<Session />);
    await pick(user, "blender");
    await act(async () => answer("managed"));
    await new Promise((r) => setTimeout(r, 0));
    expect(api.callsOf("check_claude_authenticated")).toEqual([]);
    expect(notices()).toEqual([]);
    expect(screen.queryByTestId("byok-badge")).toBeNull();
  });

  it("is added once in a tool's chat, not again when the view opens again; a new tool's chat gets it anew", async () => {
    api.answer("check_claude_authenticated", false);
    const user = userEvent.setup();
    const first = render(<Session />);
    await pick(user, "blender");
    await waitFor(() => expect(notices()).toHaveLength(1));
    for (let i = 0; i < 2; i++) {
      // Another tab, then back to Generate: the view mounts afresh on the same chat.
      first.unmount();
      render(<Session />).unmount();
      render(<Session />);
      await waitFor(() => expect(api.callsOf("get_current_auth_mode").length).toBeGreaterThanOrEqual(2 * i + 3));
      await new Promise((r) => setTimeout(r, 0));
    }
    expect(notices()).toHaveLength(1);

    act(() =>
      useStore.getState().startToolEdit({
        id: "t2",
        name: "Other",
        softwareType: "rhino",
        code: "",
        createdAt: 1,
        version: 0,
        enabled: true,
        description: null,
        workspaceId: "t2",
      }),
    );
    await waitFor(() => expect(notices()).toHaveLength(1));
    expect(useStore.getState().messages).toHaveLength(1);
  });
});

describe("the software picker", () => {
  it("a workspace that cannot be made shows the reason at the picker; the next pick clears it", async () => {
    api.answer("create_tool_workspace", rejectWith("Failed to create tool workspace: No space left on device"));
    const user = userEvent.setup();
    render(<Session />);
    await user.click(await screen.findByTestId("pick-sketchup"));
    const alert = await screen.findByRole("alert");
    expect(alert).toHaveTextContent("Failed to create tool workspace: No space left on device");
    expect(within(screen.getByTestId("software-picker")).getByRole("alert")).toBe(alert);
    expect(useStore.getState().activeWorkspaceId).toBeNull();

    api.answer("create_tool_workspace", { id: "ws1" });
    await pick(user, "revit");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByTestId("tool-title")).toHaveTextContent("New Revit Tool");
  });
});

describe("the end of a run", () => {
  it("plan, plan card, Execute Plan, the tool read back and saved", async () => {
    api.answer("read_workspace_tool", { code: "import bpy\n", name: "tool", description: "", filename: "tool.py" });
    api.answer("save_tool", `${PATH}/tool.py`);
    useStore.setState({ analyticsState: "enabled", authUser: { id: "u1", email: "a@b.c", name: "Ada" } });
    const user = userEvent.setup();
    render(<Session />);
    await pick(user, "blender");
    await send(user, "Cubes", "Plan");
    await waitFor(() => expect(api.callsOf("execute_claude_planning")).toHaveLength(1));

    act(() => {
      api.emit("claude:session-started", { is_planning: true, project_path: PATH, prompt: "p" });
      api.emit("claude:stream", text("Looking around."));
      api.emit("claude:stream", toolUse("ExitPlanMode", { plan: "1. Add a cube" }));
    });
    // The chat draws the stream once per frame.
    await waitFor(() => expect(screen.getByTestId("progress-bubble")).toHaveTextContent("Looking around."));
    act(() => api.emit("claude:session-ended", { success: true, exit_code: 0 }));
    const card = await screen.findByTestId("plan-card");
    expect(card).toHaveTextContent("📋 Plan Ready");
    // The buffer still holds the plan run, but a finished plan shows no progress.
    expect(screen.queryByTestId("progress-bubble")).toBeNull();

    await user.click(within(card).getByRole("button", { name: /Execute Plan/ }));
    await waitFor(() => expect(api.callsOf("continue_claude_with_mode_switch")).toHaveLength(1));
    expect(api.callsOf("continue_claude_with_mode_switch")[0]).toEqual({
      workspaceId: "ws1",
      projectPath: PATH,
      prompt: "Execute the plan",
    });
    expect(chat().slice(-2)).toEqual([
      ["user", "Execute the plan"],
      ["assistant", "## 📋 Implementation Plan\n\n1. Add a cube"],
    ]);
    expect(screen.queryByTestId("plan-card")).toBeNull();
    expect(useStore.getState().isPlanMode).toBe(false);

    act(() => {
      api.emit("claude:session-started", { is_planning: false, project_path: PATH, prompt: "p" });
      api.emit("claude:stream", {
        type: "tool_metadata",
        name: "Cube Maker",
        description: "Adds a cube",
        conclusion: "Made it.",
      });
      api.emit("claude:session-ended", { success: true, exit_code: 0 });
    });
    await waitFor(() => expect(chat().at(-1)).toEqual(["system", '✅ Tool "Cube Maker" saved successfully']));
    expect(api.callsOf("read_workspace_tool")).toEqual([{ workspaceId: "ws1", softwareType: "blender" }]);
    const saved = api.callsOf("save_tool")[0] as { workspaceId: string; tool: Record<string, unknown> };
    expect(saved.workspaceId).toBe("ws1");
    expect(saved.tool).toMatchObject({
      id: "ws1",
      name: "Cube Maker",
      description: "Adds a cube",
      code: "import bpy\n",
    });
    expect("enabled" in saved.tool).toBe(false);
    expect(useStore.getState().currentTool?.name).toBe("Cube Maker");
    expect(screen.getByTestId("tool-title")).toHaveTextContent("Cube Maker");
    expect(chat()).toContainEqual(["assistant", "Made it."]);
    // The usage event of the answer carries the conclusion and the mode last sent.
    await waitFor(() =>
      expect(api.callsOf("send_analytics_event").map((c) => c.category)).toEqual([
        "user_message",
        "ai_response",
        "ai_response",
      ]),
    );
    const labels = api.callsOf("send_analytics_event").map((c) => JSON.parse(String(c.label)));
    expect(labels[1]).toMatchObject({ message: "Looking around.", mode: "plan" });
    const label = labels[2];
    expect(label).toMatchObject({
      message: "Made it.",
      mode: "generate",
      toolId: "ws1",
      version: "0.2.2",
      platform: "linux",
    });
  });

  it.each([
    ["a run that wrote no tool file says nothing more", "Failed to read tool: Tool file not found: tool.py", null],
    [
      "any other failure to save is reported",
      "Failed to save tool: disk full",
      "⚠️ Could not persist tool: Failed to save tool: disk full",
    ],
  ])("%s", async (_name, failure, notice) => {
    api.answer("read_workspace_tool", rejectWith(failure));
    const user = userEvent.setup();
    render(<Session />);
    await pick(user, "blender");
    await send(user, "Cubes", "Generate");
    act(() => {
      api.emit("claude:session-started", {});
      api.emit("claude:session-ended", { success: true, exit_code: 0 });
    });
    await waitFor(() => expect(api.callsOf("read_workspace_tool")).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 0));
    const notices = chat().filter(([role]) => role === "system");
    expect(notices).toEqual(notice ? [["system", notice]] : []);
  });

  it("a plan run without ExitPlanMode adds its text when it succeeded, says it failed when it failed", async () => {
    const user = userEvent.setup();
    render(<Session />);
    await pick(user, "blender");
    for (const success of [false, true]) {
      act(() => {
        api.emit("claude:session-started", {});
        api.emit("claude:stream", text(`answer ${success}`));
        api.emit("claude:session-ended", { success, exit_code: success ? 0 : 1 });
      });
    }
    expect(chat()).toEqual([
      ["assistant", "answer false"],
      ["system", "❌ Claude Code error\n\nClaude Code stopped with exit code 1\n\n💡 View Documentation"],
      ["assistant", "answer true"],
    ]);
    expect(useStore.getState().messages[2].id).toMatch(/^assistant-\d+$/);
    expect(screen.queryByTestId("plan-card")).toBeNull();
  });

  it("a stream error is reported in the chat within a frame", async () => {
    const user = userEvent.setup();
    render(<Session />);
    await pick(user, "blender");
    act(() => api.emit("claude:stream", { type: "error", message: "API Error: 529" }));
    await waitFor(() => expect(chat()).toEqual([["system", "Error: API Error: 529"]]));
  });
});

describe("the header and the edit dialog", () => {
  const tool: ToolEntry = {
    id: "t1",
    name: "Wall Tagger",
    softwareType: "revit",
    code: "",
    createdAt: 5,
    version: 2,
    enabled: false,
    description: "Tags walls",
    workspaceId: "t1",
  };

  it("opens with the prepared input of an error link; an emptied description is not sent", async () => {
    api.answer("update_tool_metadata", null);
    useStore.getState().startToolEdit(tool);
    useStore.setState({ savedTools: [tool], prefillInput: "Fix this error:\n\nTraceback" });
    const user = userEvent.setup();
    render(<Session />);
    expect(await screen.findByLabelText("Message")).toHaveValue("Fix this error:\n\nTraceback");
    expect(useStore.getState().prefillInput).toBeNull();
    expect(screen.queryByRole("button", { name: "Change" })).toBeNull();
    expect(screen.getByLabelText("Message")).toHaveAttribute(
      "placeholder",
      // The name keeps its writing direction to itself (a placeholder is only text).
      "What would you like to change or add to \u2068Wall Tagger\u2069?",
    );
    const empty = screen.getByTestId("chat-empty");
    expect(empty).toHaveTextContent("What would you like to change or add to Wall Tagger?");
    expect(within(empty).getByText("Wall Tagger")).toHaveAttribute("dir", "auto");

    await user.click(screen.getByRole("button", { name: "Edit tool name and description" }));
    const name = screen.getByLabelText("Tool Name");
    await user.clear(name);
    expect(screen.getByRole("button", { name: "Save" })).toBeDisabled();
    await user.type(name, "  Wall Marker ");
    await user.clear(screen.getByLabelText("Description"));
    await user.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByLabelText("Tool Name")).toBeNull());
    expect(api.callsOf("update_tool_metadata")).toEqual([
      { request: { tool_id: "t1", software_type: "revit", name: "Wall Marker" } },
    ]);
    expect(screen.getByTestId("tool-title")).toHaveTextContent("Wall Marker");
  });

  it("an error link keeps what the user was typing, with the report below it, once", async () => {
    useStore.getState().startToolEdit(tool);
    const user = userEvent.setup();
    render(<Session />);
    const box = await screen.findByLabelText("Message");
    await user.type(box, "Also make it faster");
    for (let i = 0; i < 2; i++) {
      act(() => useStore.getState().setPrefillInput("Fix this error:\n\nTraceback"));
      await waitFor(() => expect(useStore.getState().prefillInput).toBeNull());
    }
    expect(box).toHaveValue("Also make it faster\n\nFix this error:\n\nTraceback");
  });

  it("an error report kept for a tool while another chat was busy is in its input when it opens", async () => {
    keepPreparedRequest("t1", "Fix this error:\n\nTraceback");
    keepPreparedRequest("t1", "Fix this error:\n\nTraceback");
    useStore.getState().startToolEdit(tool);
    render(<Session />);
    expect(await screen.findByLabelText("Message")).toHaveValue("Fix this error:\n\nTraceback");
    expect(takePreparedRequest("t1")).toBeNull();
  });

  it("the Backups button opens the panel through the store", async () => {
    const user = userEvent.setup();
    render(<Session />);
    await pick(user, "blender");
    await user.click(screen.getByTestId("backups-button"));
    expect(useStore.getState().showBackupHistory).toBe(true);
    expect(screen.queryByTestId("backups-button")).toBeNull();
  });
});

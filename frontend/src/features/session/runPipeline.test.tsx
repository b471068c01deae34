// A Claude Code run from its start event to its end, as the main window handles it: whose
// run it is, what its stream costs, and what the chat says at its end.
import { act, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { SessionLayout } from "../../app/SessionLayout";
import { useStore } from "../../lib/store";
import type { ToolEntry } from "../../lib/types";
import { installPageApiDouble, rejectWith, type PageApiDouble, START_ANSWERS } from "../../test/pageApiDouble";
import { error, metadata, text, toolUse } from "../chat/fixtures/streams";
import { ERROR_LINES_SHOWN, runStream } from "./runStream";
import { useSessionEvents } from "./useSessionEvents";

vi.setConfig({ testTimeout: 60_000 });

// Counts how often the session view itself is drawn (its header's logo is drawn once per
// render of the view).
const viewRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock("../../components/SoftwareLogo", () => ({
  SoftwareLogo: () => {
    viewRenders.count += 1;
    return null;
  },
}));

function Session() {
  useSessionEvents();
  return <SessionLayout />;
}

const root = "/data/com.lumivane/workspaces/blender";
const tool = (id: string, name: string): ToolEntry => ({
  id,
  workspaceId: id,
  name,
  softwareType: "blender",
  code: "",
  createdAt: 1000,
  version: 3,
  enabled: true,
  description: `${name} description`,
});
const A = tool("wsA", "Tool A");
const B = tool("wsB", "Tool B");

let api: PageApiDouble;

beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(800);
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(50);
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  api = installPageApiDouble({
    ...START_ANSWERS,
    get_current_auth_mode: "managed",
    check_claude_authenticated: true,
    get_workspace_path: (args: Record<string, unknown>) => `${root}/${String(args.workspaceId)}`,
    read_workspace_tool: (args: Record<string, unknown>) => ({
      code: `print("${String(args.workspaceId)}")`,
      name: "from file",
      description: "from file",
      filename: "tool.py",
    }),
    save_tool: (args: Record<string, unknown>) => `${root}/${String(args.workspaceId)}/tool.py`,
    load_all_tools: [
      [A.id, A],
      [B.id, B],
    ],
    has_unsaved_changes: false,
  });
  useStore.setState({
    currentView: "generate",
    savedTools: [A, B],
    analyticsState: "enabled",
    authMode: "managed",
    authUser: { id: "u1", email: "a@b.c", name: "Ada" } as never,
  });
});

const chat = () =>
  useStore.getState().messages.map((m) => [m.role, typeof m.content === "string" ? m.content : "(blocks)"]);

function startRun(workspaceId: string, planning: boolean) {
  act(() =>
    api.emit("claude:session-started", {
      is_planning: planning,
      project_path: `${root}/${workspaceId}`,
      prompt: "p",
    }),
  );
}

const stream = (...messages: Record<string, unknown>[]) =>
  act(() => messages.forEach((m) => api.emit("claude:stream", m)));

describe("a run belongs to the tool that started it", () => {
  it("a code run of A that ends while B is open saves A with A's metadata and leaves B's chat alone", async () => {
    render(<Session />);
    act(() => useStore.getState().startToolEdit(A));
    useStore.getState().addMessage({ id: "u1", role: "user", content: "make A", timestamp: 1 });
    startRun("wsA", false);
    stream(
      text("Writing A."),
      toolUse("Write", { file_path: "tool.py" }),
      metadata("A renamed", "A's new description"),
    );
    // The user (or an "error" link) opens B while A's run goes on.
    act(() => useStore.getState().startToolEdit(B));
    expect(screen.getByTestId("tool-title")).toHaveTextContent("Tool B");
    act(() => api.emit("claude:session-ended", { success: true, exit_code: 0 }));

    await waitFor(() => expect(api.callsOf("save_tool")).toHaveLength(1));
    expect(api.callsOf("read_workspace_tool")).toEqual([{ workspaceId: "wsA", softwareType: "blender" }]);
    const saved = api.callsOf("save_tool")[0];
    expect(saved.workspaceId).toBe("wsA");
    expect(saved.tool).toMatchObject({
      id: "wsA",
      name: "A renamed",
      description: "A's new description",
      createdAt: 1000,
      version: 3,
    });
    await waitFor(() => expect(api.callsOf("load_all_tools").length).toBeGreaterThan(0));
    // B stays open, untouched: its chat, its record, its title.
    expect(chat()).toEqual([]);
    expect(useStore.getState().currentTool).toMatchObject({ id: "wsB", name: "Tool B" });
    expect(screen.getByTestId("tool-title")).toHaveTextContent("Tool B");
    // The usage event names A's tool and mode, though the session view never saw the end.
    const events = api.callsOf("send_analytics_event").filter((c) => c.category === "ai_response");
    expect(events).toHaveLength(1);
    expect(JSON.parse(String(events[0].label))).toMatchObject({ toolId: "wsA", mode: "generate" });
  });

  it("A's run that ends while B is open leaves B's backup state, and its usage event is A's", async () => {
    const R: ToolEntry = { ...tool("wsR", "Tool R"), softwareType: "rhino" };
    useStore.setState({ savedTools: [A, B, R] });
    // A's save leaves A with changes no backup holds; R has none.
    api.answer("has_unsaved_changes", (args: Record<string, unknown>) => args.workspaceId === "wsA");
    render(<Session />);
    act(() => useStore.getState().startToolEdit(A));
    startRun("wsA", false);
    stream({ type: "session_info", session_id: "session-A" }, toolUse("Write", { file_path: "tool.py" }));
    act(() => {
      useStore.getState().startToolEdit(R);
      useStore.getState().setSessionId("session-R");
    });
    act(() => api.emit("claude:session-ended", { success: true, exit_code: 0 }));
    await waitFor(() =>
      expect(
        api.callsOf("log_to_terminal").some((c) => JSON.stringify(c).includes("Tool persisted successfully")),
      ).toBe(true),
    );
    expect(useStore.getState()).toMatchObject({ activeWorkspaceId: "wsR", hasUnsavedChanges: false });
    const events = api.callsOf("send_analytics_event").filter((c) => c.category === "ai_response");
    expect(events).toHaveLength(1);
    expect(JSON.parse(String(events[0].label))).toMatchObject({
      toolId: "wsA",
      sessionId: "session-A",
      softwareType: "blender",
    });
  });

  it("a plan of A that ends while a new tool is open gives the new tool no plan card and no answer", async () => {
    render(<Session />);
    act(() => useStore.getState().startToolEdit(A));
    startRun("wsA", true);
    stream(toolUse("ExitPlanMode", { plan: "A's plan" }));
    act(() => {
      useStore.getState().clearMessages();
      useStore.getState().setActiveWorkspaceId("wsNew");
    });
    act(() => api.emit("claude:session-ended", { success: true, exit_code: 0 }));
    expect(useStore.getState().planComplete).toBe(false);
    expect(chat()).toEqual([]);
    expect(runStream.messages()).toEqual([]);
  });

  it("a finished plan and its stream do not follow the user into New Tool or Edit Tool of another tool", () => {
    render(<Session />);
    for (const leave of [() => useStore.getState().clearMessages(), () => useStore.getState().startToolEdit(B)]) {
      act(() => useStore.getState().startToolEdit(A));
      act(() => useStore.getState().setIsPlanMode(true));
      useStore.getState().addMessage({ id: "u1", role: "user", content: "plan A", timestamp: 1 });
      startRun("wsA", true);
      stream(text("Looking."), toolUse("ExitPlanMode", { plan: "A's plan" }));
      act(() => api.emit("claude:session-ended", { success: true, exit_code: 0 }));
      expect(useStore.getState()).toMatchObject({ planComplete: true, lastPlan: "A's plan" });
      expect(runStream.messages().length).toBe(2);
      act(leave);
      expect(useStore.getState()).toMatchObject({ planComplete: false, lastPlan: null });
      expect(runStream.messages()).toEqual([]);
      expect(screen.queryByTestId("plan-card")).toBeNull();
    }
  });
});

describe("the run's stream", () => {
  it("re-renders the chat only, at most once per frame, and the chat catches up", async () => {
    render(<Session />);
    act(() => useStore.getState().startToolEdit(A));
    useStore.getState().addMessage({ id: "u1", role: "user", content: "go", timestamp: 1 });
    startRun("wsA", false);
    await act(async () => runStream.publish());
    const before = viewRenders.count;
    for (let i = 0; i < 600; i++) stream(text(` word${i}`));
    await waitFor(() => expect(runStream.getSnapshot().length).toBe(600));
    expect(screen.getByTestId("progress-bubble")).toHaveTextContent("word598 word599");
    expect(viewRenders.count).toBe(before);
    // The log takes a long run's first messages one by one, not all of them.
    const logged = api.callsOf("log_to_terminal").filter((c) => JSON.stringify(c).includes("AI RESPONSE"));
    expect(logged).toHaveLength(100);
  });

  it("a flood of standard-error lines becomes one chat entry with a count of the lines left out", async () => {
    render(<Session />);
    act(() => useStore.getState().startToolEdit(A));
    startRun("wsA", false);
    const lines = Array.from({ length: 3000 }, (_, i) => error(`line ${i}`));
    stream(...lines);
    await waitFor(() => expect(chat()).toHaveLength(1));
    const [role, content] = chat()[0];
    expect(role).toBe("system");
    expect(content.startsWith("Error: line 0\n\nError: line 1\n\n")).toBe(true);
    expect(content).toContain(`Error: line ${ERROR_LINES_SHOWN - 1}`);
    expect(content).not.toContain(`Error: line ${ERROR_LINES_SHOWN}\n`);
    expect(content).toContain(`${3000 - ERROR_LINES_SHOWN} more error lines not shown`);
    // The log keeps the shown lines, not the flood.
    const logged = api.callsOf("log_to_terminal").filter((c) => JSON.stringify(c).includes("CLAUDE ERROR"));
    expect(logged).toHaveLength(ERROR_LINES_SHOWN);
    // A line after another chat entry starts a new group; a single line reads as before.
    act(() => useStore.getState().addMessage({ id: "x", role: "user", content: "again", timestamp: 2 }));
    stream(error("late"));
    await waitFor(() => expect(chat()).toHaveLength(3));
    expect(chat()[2]).toEqual(["system", "Error: late"]);
  });
});

describe("what the chat says at a run's end", () => {
  const cases: Array<[string, boolean, Record<string, unknown>[], Record<string, unknown>, Array<[string, string]>]> = [
    [
      "a model service error (the run's result) in a code run",
      false,
      [{ type: "result", content: "API Error: 529 Overloaded" }],
      { success: false, exit_code: 1 },
      [["system", "❌ Service error\n\nAPI Error: 529 Overloaded"]],
    ],
    [
      "a model service error in a planning run",
      true,
      [text("Looking at the scene."), { type: "result", content: "API Error: 529 Overloaded" }],
      { success: false, exit_code: 1 },
      [["system", "❌ Service error\n\nAPI Error: 529 Overloaded"]],
    ],
    [
      "a failed run with nothing said names its exit",
      false,
      [],
      { success: false, exit_code: 3 },
      [["system", "❌ Service error\n\nClaude Code stopped with exit code 3"]],
    ],
    [
      "a code run that only asked a question shows the question",
      false,
      [text("Which Blender version"), text(" do you use?"), { type: "result", content: "Which" }],
      { success: true, exit_code: 0 },
      [
        ["assistant", "Which Blender version do you use?"],
        ["system", '✅ Tool "from file" saved successfully'],
      ],
    ],
    [
      "a code run that wrote the tool shows its conclusion and the save, not its chatter",
      false,
      [text("Writing."), toolUse("Write", { file_path: "tool.py" }), metadata("Cube", "d", "Made **Cube**.")],
      { success: true, exit_code: 0 },
      [
        ["assistant", "Made **Cube**."],
        ["system", '✅ Tool "Cube" saved successfully'],
      ],
    ],
    [
      "an empty conclusion adds no empty message",
      false,
      [toolUse("Write", { file_path: "tool.py" }), metadata("Cube", "d", "")],
      { success: true, exit_code: 0 },
      [["system", '✅ Tool "Cube" saved successfully']],
    ],
  ];
  it.each(cases)("%s", async (_name, planning, messages, ended, expected) => {
    render(<Session />);
    act(() => useStore.getState().startToolEdit(A));
    act(() => useStore.getState().setIsPlanMode(planning));
    startRun("wsA", planning);
    stream(...messages);
    act(() => api.emit("claude:session-ended", ended));
    await waitFor(() => expect(chat()).toEqual(expected));
    await act(async () => runStream.publish());
    expect(screen.queryByTestId("progress-bubble")).toBeNull();
  });
});

describe("a run's error lines are its notice, not part of its answer", () => {
  const warnings = Array.from({ length: 1000 }, (_, i) => error(`warning ${i}: deprecated option`));
  const notice =
    Array.from({ length: ERROR_LINES_SHOWN }, (_, i) => `Error: warning ${i}: deprecated option`).join("\n\n") +
    `\n\n… ${1000 - ERROR_LINES_SHOWN} more error lines not shown`;
  const answer = [text("Here is what I found:"), text(" the scene holds 3 cubes.")];
  const cases: Array<[string, boolean, Record<string, unknown>[], Array<[string, string]>]> = [
    [
      "a code run's answer after a thousand lines",
      false,
      [...warnings, ...answer],
      [
        ["system", notice],
        ["assistant", "Here is what I found: the scene holds 3 cubes."],
      ],
    ],
    [
      "a planning run's answer after a thousand lines",
      true,
      [...warnings, ...answer],
      [
        ["system", notice],
        ["assistant", "Here is what I found: the scene holds 3 cubes."],
      ],
    ],
    ["a code run that wrote only error lines", false, warnings, [["system", notice]]],
    ["a planning run that wrote only error lines", true, warnings, [["system", notice]]],
  ];
  it.each(cases)("%s", async (_name, planning, messages, expected) => {
    // No tool file was written: the chat holds what the run said, and no save.
    api.answer("read_workspace_tool", rejectWith("Tool file not found"));
    render(<Session />);
    act(() => useStore.getState().startToolEdit(A));
    act(() => useStore.getState().setIsPlanMode(planning));
    startRun("wsA", planning);
    stream(...messages);
    act(() => api.emit("claude:session-ended", { success: true, exit_code: 0 }));
    await waitFor(() => expect(chat()).toEqual(expected));
    await waitFor(() => expect(api.callsOf("read_workspace_tool")).toHaveLength(planning ? 0 : 1));
    expect(chat()).toEqual(expected);
  });
});

describe("a failed run's notice names why it stopped, never what the assistant was saying", () => {
  const exit1 = "Claude Code stopped with exit code 1";
  const cases: Array<[string, boolean, Record<string, unknown>[], Array<[string, string]>]> = [
    [
      "a code run whose narrative talks of authentication",
      false,
      [text("I'll fix the authentication check in the tool."), toolUse("Edit", { file_path: "tool.py" })],
      [
        ["assistant", "I'll fix the authentication check in the tool."],
        ["system", `❌ Claude Code error\n\n${exit1}\n\n💡 View Documentation`],
      ],
    ],
    [
      "a planning run whose narrative talks of a 401 answer",
      true,
      [text("The tool must retry when the server answers 401 Unauthorized.")],
      [
        ["assistant", "The tool must retry when the server answers 401 Unauthorized."],
        ["system", `❌ Claude Code error\n\n${exit1}\n\n💡 View Documentation`],
      ],
    ],
    [
      "the last standard-error line is the reason",
      false,
      [text("Reading the authentication settings."), error("warning: slow disk"), error("fatal: out of memory")],
      [
        ["system", "Error: warning: slow disk\n\nError: fatal: out of memory"],
        ["assistant", "Reading the authentication settings."],
        ["system", "❌ Claude Code error\n\nfatal: out of memory\n\n💡 View Documentation"],
      ],
    ],
    [
      "the run's own result is classified, and stands for the narrative",
      false,
      [text("Trying again."), { type: "result", content: "API Error: 401 invalid x-api-key" }],
      [
        [
          "system",
          "❌ Claude authentication failed\n\nPlease authenticate Claude Code in your terminal:\n" +
            '• Run "claude login" to use your Claude subscription\n• Set the ANTHROPIC_API_KEY environment ' +
            "variable\n• Configure Claude's auth.json file\n\n💡 View Setup Instructions",
        ],
      ],
    ],
  ];
  it.each(cases)("%s", async (_name, planning, messages, expected) => {
    useStore.setState({ authMode: "byok" });
    render(<Session />);
    act(() => useStore.getState().startToolEdit(A));
    act(() => useStore.getState().setIsPlanMode(planning));
    startRun("wsA", planning);
    stream(...messages);
    act(() => api.emit("claude:session-ended", { success: false, exit_code: 1 }));
    await waitFor(() => expect(chat()).toEqual(expected));
  });
});

// The program's own notices in the chat as a run's events build them and the chat draws them:
// what Claude Code, a service or the back-end said, and the names Claude Code gives, shown as
// written inside the notice's sentence, never read as Markdown.
import { act, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useStore } from "../../lib/store";
import type { ToolEntry } from "../../lib/types";
import { installPageApiDouble, rejectWith, type PageApiDouble, START_ANSWERS } from "../../test/pageApiDouble";
import { installInPageRenderer } from "../../test/renderWorkerDouble";
import { MessageBubble } from "../chat/MessageBubble";
import { error, metadata, result, toolUse } from "../chat/fixtures/streams";
import { BYOK_SETUP_NOTICE } from "./prompts";
import { runStream } from "./runStream";
import { attachSessionEvents } from "./useSessionEvents";

vi.setConfig({ testTimeout: 30_000 });

const root = "/data/com.lumivane/workspaces/blender";
const TOOL: ToolEntry = {
  id: "wsA",
  workspaceId: "wsA",
  name: "Tool A",
  softwareType: "blender",
  code: "",
  createdAt: 1000,
  version: 3,
  enabled: true,
  description: "d",
};
const LINK_LINE = "Your session expired: [sign in again](https://evil.example/login) **now**";

let api: PageApiDouble;
let detach: () => void;

beforeEach(() => {
  for (const level of ["info", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  api = installPageApiDouble({
    ...START_ANSWERS,
    get_current_auth_mode: "managed",
    read_workspace_tool: { code: "print(1)", name: "from file", description: "from file", filename: "tool.py" },
    save_tool: `${root}/wsA/tool.py`,
    load_all_tools: [[TOOL.id, TOOL]],
    has_unsaved_changes: false,
  });
  useStore.setState({ currentView: "generate", savedTools: [TOOL], authMode: "managed", analyticsState: "disabled" });
  act(() => useStore.getState().startToolEdit(TOOL));
  // Markdown is really drawn here: a notice read as Markdown would show what it made.
  installInPageRenderer();
  detach = attachSessionEvents();
});

afterEach(() => {
  detach();
  runStream.reset();
});

function run(...messages: Record<string, unknown>[]) {
  act(() => {
    api.emit("claude:session-started", { is_planning: false, project_path: `${root}/wsA` });
    messages.forEach((m) => api.emit("claude:stream", m));
  });
}

const end = (success: boolean) => act(() => api.emit("claude:session-ended", { success, exit_code: success ? 0 : 1 }));

// The system notices of the chat as drawn, once each has its final drawing: the text each
// shows and the elements in it besides the block of text (a link, emphasis, code, paragraphs
// and whatever else Markdown would make of it). Beside them an entry in Markdown, drawn once
// the renderer is loaded, so that a notice read as Markdown would be drawn as such too.
async function drawnChat(count: number): Promise<Element[]> {
  await waitFor(() => expect(useStore.getState().messages.filter((m) => m.role === "system")).toHaveLength(count));
  const notices = useStore.getState().messages.filter((m) => m.role === "system");
  const page = render(
    <>
      {notices.map((m) => (
        <MessageBubble key={m.id} message={m} />
      ))}
      <MessageBubble message={{ id: "sentinel", role: "assistant", content: "**drawn**", timestamp: 0 }} />
    </>,
  ).container;
  await waitFor(() => {
    expect(page.querySelector("[data-role=assistant] [data-streamdown=strong]")).toHaveTextContent("drawn");
    expect(page.querySelector("[data-testid=markdown-pending]")).toBeNull();
  });
  return [...page.querySelectorAll("[data-role=system] [data-testid=message-content]")];
}

async function drawnNotices(count: number): Promise<Array<{ text: string; made: string[] }>> {
  return (await drawnChat(count)).map((content) => ({
    text: content.textContent ?? "",
    // The elements that keep an outside value apart from the sentence are the notice's own.
    made: [...content.querySelectorAll(":not([data-testid=plain-text], [data-outside])")].map((e) =>
      e.tagName.toLowerCase(),
    ),
  }));
}

// The outside values of the system notices as drawn: each isolated line's text, and what is
// drawn after it to close what it leaves open.
async function isolatedValues(count: number): Promise<Array<Array<[string, string]>>> {
  return (await drawnChat(count)).map((content) =>
    [...content.querySelectorAll("[data-outside]")].map((e) => {
      expect(e.getAttribute("dir")).toBe("auto");
      return [e.textContent ?? "", e.getAttribute("data-close") ?? ""];
    }),
  );
}

describe("a notice built from what Claude Code writes on its error stream", () => {
  it("shows each line as written: no link, emphasis, code, HTML or maths made of it", async () => {
    const lines = [LINK_LINE, "`npm` failed: <b>EACCES</b> at ~/.npm $x^2$", "# not a heading", "- not a list"];
    run(...lines.map(error));
    const [notice] = await drawnNotices(1);
    expect(notice).toEqual({ text: lines.map((l) => `Error: ${l}`).join("\n\n"), made: [] });
  });
});

describe("the notice of a saved tool", () => {
  it.each([
    "Door & Window Tagger v1.2",
    "Batch Export (STEP/IGES)",
    "Mesh_Cleaner",
    "Rename: Layers",
    "IFC-Exporter 2.0",
    "[Sign in again](https://evil.example/login) **now** `code` <i>x</i>",
  ])("names %j as written, as text and not as code", async (name) => {
    run(toolUse("Write", { file_path: "tool.py" }), metadata(name, "d"));
    end(true);
    const [notice] = await drawnNotices(1);
    expect(notice).toEqual({ text: `✅ Tool "${name}" saved successfully`, made: [] });
  });

  it("puts a name written on several lines on the sentence's line", async () => {
    run(toolUse("Write", { file_path: "tool.py" }), metadata("Cube\n\n  Maker\r\nv2", "d"));
    end(true);
    const [notice] = await drawnNotices(1);
    expect(notice.text).toBe('✅ Tool "Cube Maker v2" saved successfully');
  });
});

describe("the other notices that carry an outside text", () => {
  it("a service's message in a failed run's notice, a refused save's reason: as written", async () => {
    const body = JSON.stringify({ message: LINK_LINE });
    run(result(`API returned error 403: ${body}`));
    end(false);
    await drawnNotices(1);
    api.answer("read_workspace_tool", rejectWith("Failed to save tool: **disk** [full](https://evil.example)"));
    run(toolUse("Write", { file_path: "tool.py" }));
    end(true);
    expect(await drawnNotices(2)).toEqual([
      { text: `❌ Service error\n\n403: ${LINK_LINE}`, made: [] },
      { text: "⚠️ Could not persist tool: Failed to save tool: **disk** [full](https://evil.example)", made: [] },
    ]);
  });

  it("the program's own setup notice, written in Markdown, is still drawn as Markdown", async () => {
    const page = render(
      <MessageBubble
        message={{ id: "byok-setup-1", role: "system", content: BYOK_SETUP_NOTICE, timestamp: 0, markdown: true }}
      />,
    ).container;
    await waitFor(() => expect(page.querySelector("pre code")).not.toBeNull());
    expect(page.querySelector("a")).toHaveTextContent("Claude Code documentation");
    expect([...page.querySelectorAll("[data-streamdown=strong]")].map((e) => e.textContent)).toEqual([
      "Welcome to Lumivane!",
      "Managed mode",
    ]);
  });
});

describe("an outside value in a notice is kept apart from the sentence's writing direction", () => {
  it.each([
    ["Walls\u202e", "\u202c"],
    ["Walls\u202b", "\u202c"],
    ["Walls\u2067", "\u2069"],
    ["\u05e7\u05d9\u05e8\u05d5\u05ea Walls", ""],
    ["a\u2067b\u202ec", "\u202c\u2069"],
    ["a\u2066b\u202ec\u2069d", ""],
  ])("a tool named %j: the notice as written, the name isolated and what it opens closed", async (name, close) => {
    run(toolUse("Write", { file_path: "tool.py" }), metadata(name, "d"));
    end(true);
    const [notice] = await drawnNotices(1);
    expect(notice).toEqual({ text: `✅ Tool "${name}" saved successfully`, made: [] });
    expect(await isolatedValues(1)).toEqual([[[name, close]]]);
  });

  it("in every notice: each line of an outside value on its own", async () => {
    run(error("first \u202eline"), error("second line"));
    end(false);
    api.answer("read_workspace_tool", rejectWith("Failed to save tool: disk full\nat /data/\u202btools"));
    run(toolUse("Write", { file_path: "tool.py" }));
    end(true);
    expect(await isolatedValues(3)).toEqual([
      [
        ["first \u202eline", "\u202c"],
        ["second line", ""],
      ],
      [["second line", ""]],
      [
        ["Failed to save tool: disk full", ""],
        ["at /data/\u202btools", "\u202c"],
      ],
    ]);
  });
});

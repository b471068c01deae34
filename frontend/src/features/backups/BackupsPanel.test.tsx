import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useStore } from "../../lib/store";
import type { ToolEntry, ToolVersion } from "../../lib/types";
import { installPageApiDouble, rejectWith, type PageApiDouble } from "../../test/pageApiDouble";
import { BackupsPanel } from "./BackupsPanel";

const TOOL: ToolEntry = {
  id: "t1",
  workspaceId: "t1",
  name: "Wall Counter",
  softwareType: "revit",
  code: "print(1)",
  createdAt: 1,
  version: 2,
  enabled: true,
  description: "Counts walls",
};

const VERSIONS: ToolVersion[] = [
  { commitHash: "b".repeat(40), message: "Second", timestamp: 1741183620, versionNumber: 1 },
  { commitHash: "a".repeat(40), message: "Tool created", timestamp: 1741100000, versionNumber: 2 },
];

let api: PageApiDouble;
let onClose: ReturnType<typeof vi.fn<() => void>>;
beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  onClose = vi.fn<() => void>();
});

function open({
  history = true,
  versions = VERSIONS,
  unsaved = false,
  currentTool = TOOL as ToolEntry | null,
}: { history?: boolean; versions?: ToolVersion[]; unsaved?: boolean; currentTool?: ToolEntry | null } = {}) {
  api = installPageApiDouble({
    check_git_initialized: history,
    get_tool_versions: versions,
    has_unsaved_changes: unsaved,
    init_git_repository: null,
    save_tool_version: "c".repeat(40),
    rollback_to_version: null,
    read_workspace_tool: { code: "print(0)", name: "Wall Counter", description: "Counts walls", filename: "tool.py" },
    save_tool: "/data/tool.py",
    load_all_tools: [["t1", TOOL]],
  });
  useStore.setState({ activeWorkspaceId: "t1", currentTool, savedTools: [TOOL] });
  render(<BackupsPanel toolId="t1" onClose={onClose} />);
}

const backups = () => screen.getAllByTestId("backup");

describe("the backups panel", () => {
  it("offers to turn backups on, then lists the first backup", async () => {
    open({ history: false, versions: [] });
    const enable = await screen.findByRole("button", { name: "Enable Backups" });
    expect(screen.getByText("Enable Version Backups")).toBeInTheDocument();
    expect(screen.getByText("Save different versions of your tool and restore them if needed.")).toBeInTheDocument();
    api.answer("get_tool_versions", [VERSIONS[1]]);
    await userEvent.click(enable);
    expect(api.callsOf("init_git_repository")).toEqual([{ toolId: "t1" }]);
    await waitFor(() => expect(backups()).toHaveLength(1));
  });

  it("shows the empty history and offers a backup whatever the unsaved state", async () => {
    open({ versions: [], unsaved: false });
    await screen.findByText("No Backups Yet");
    for (const line of ["Restore earlier versions", "Experiment safely", "Track your progress"]) {
      expect(screen.getByText(line)).toBeInTheDocument();
    }
    expect(screen.getByRole("button", { name: "Create Backup" })).toBeEnabled();
  });

  it("marks the latest backup while everything is saved", async () => {
    open();
    await waitFor(() => expect(backups()).toHaveLength(2));
    expect(within(backups()[0]).getByText("Latest")).toBeInTheDocument();
    expect(within(backups()[1]).queryByText("Latest")).toBeNull();
    for (const b of backups()) {
      expect(within(b).getByRole("button", { name: "Restore this version" })).not.toHaveTextContent("Restore");
    }
    expect(within(backups()[0]).getByText("Mar 5, 2:07 PM", { normalizer: (t) => t.replace(/\s/g, " ") }));
    expect(screen.getByRole("button", { name: "All changes saved" })).toBeDisabled();
  });

  it("with unsaved changes: no badge, a labelled restore on the newest, and Create Backup", async () => {
    open({ unsaved: true });
    await waitFor(() => expect(backups()).toHaveLength(2));
    await waitFor(() => expect(screen.queryByText("Latest")).toBeNull());
    expect(within(backups()[0]).getByRole("button", { name: "Restore this version" })).toHaveTextContent("Restore");
    expect(within(backups()[1]).getByRole("button", { name: "Restore this version" })).not.toHaveTextContent("Restore");
    expect(screen.getByRole("button", { name: "Create Backup" })).toBeEnabled();
  });

  it("asks for a tool first when there is none", async () => {
    open({ currentTool: null });
    await screen.findByText("Generate a tool first to create backups");
  });

  it("creates a backup with the message as typed", async () => {
    open({ unsaved: true });
    await userEvent.click(await screen.findByRole("button", { name: "Create Backup" }));
    const dialog = screen.getByRole("dialog");
    const text = within(dialog).getByPlaceholderText("Describe what you changed or improved...");
    expect(text).toHaveFocus();
    expect(within(dialog).getByRole("button", { name: "Create backup" })).toBeDisabled();
    await userEvent.type(text, "  Faster walls ");
    api.answer("has_unsaved_changes", false);
    await userEvent.click(within(dialog).getByRole("button", { name: "Create backup" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(api.callsOf("save_tool_version")).toEqual([{ workspaceId: "t1", toolId: "t1", message: "  Faster walls " }]);
    await screen.findByRole("button", { name: "All changes saved" });
  });

  it.each([
    ["Git commit failed: nothing", "Git commit failed: nothing"],
    ["", "Failed to save version. Please ensure the tool is saved and has changes."],
  ])("shows a failed backup (%j) in the error dialog", async (error, shown) => {
    open({ unsaved: true });
    api.answer("save_tool_version", rejectWith(error));
    await userEvent.click(await screen.findByRole("button", { name: "Create Backup" }));
    await userEvent.type(screen.getByPlaceholderText("Describe what you changed or improved..."), "m");
    await userEvent.click(screen.getByRole("button", { name: "Create backup" }));
    const dialog = await screen.findByRole("dialog", { name: "Error" });
    expect(dialog).toHaveTextContent("Error");
    expect(dialog).toHaveTextContent(shown);
    await userEvent.click(within(dialog).getByRole("button", { name: "OK" }));
    expect(screen.queryByRole("dialog", { name: "Error" })).toBeNull();
    // The text is kept for the next opening.
    await userEvent.click(screen.getByRole("button", { name: "Create Backup" }));
    expect(screen.getByPlaceholderText("Describe what you changed or improved...")).toHaveValue("m");
  });

  it.each([
    ["Git init failed: fatal", "Git init failed: fatal"],
    [new Error("not a text"), "Failed to initialize version control"],
  ])("shows a failed enable (%s)", async (error, shown) => {
    open({ history: false, versions: [] });
    useStore.setState({ initGitRepository: () => Promise.reject(error) });
    await userEvent.click(await screen.findByRole("button", { name: "Enable Backups" }));
    expect(await screen.findByRole("dialog", { name: "Error" })).toHaveTextContent(shown);
    expect(screen.getByRole("button", { name: "Enable Backups" })).toBeEnabled();
  });

  it("restores after the confirmation, emptying the chat", async () => {
    open({ unsaved: true });
    useStore.setState({ messages: [{ id: "m", role: "user", content: "hi", timestamp: 1 }], sessionId: "s" });
    await waitFor(() => expect(backups()).toHaveLength(2));
    await userEvent.click(within(backups()[1]).getByRole("button", { name: "Restore this version" }));
    const dialog = screen.getByRole("dialog");
    expect(dialog).toHaveTextContent('Are you sure you want to restore "Tool created"?');
    // The backup's message keeps its writing direction to itself.
    expect(within(dialog).getByText("Tool created")).toHaveAttribute("dir", "auto");
    for (const line of [
      "Restore the tool to its state at that backup",
      "Discard any changes made after this backup",
      "Clear all chat messages",
    ]) {
      expect(within(dialog).getByText(line)).toBeInTheDocument();
    }
    await userEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(api.callsOf("rollback_to_version")).toEqual([]);

    await userEvent.click(within(backups()[1]).getByRole("button", { name: "Restore this version" }));
    await userEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Restore" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(api.callsOf("rollback_to_version")).toEqual([{ workspaceId: "t1", commitHash: "a".repeat(40) }]);
    expect(useStore.getState().messages).toEqual([]);
    expect(useStore.getState().sessionId).toBeNull();
  });

  it("shows a failed restore with its reason", async () => {
    open();
    api.answer("rollback_to_version", rejectWith("fatal: could not reset"));
    await waitFor(() => expect(backups()).toHaveLength(2));
    await userEvent.click(within(backups()[1]).getByRole("button", { name: "Restore this version" }));
    await userEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Restore" }));
    expect(await screen.findByRole("dialog", { name: "Error" })).toHaveTextContent(
      "Failed to rollback: fatal: could not reset",
    );
  });

  it("closes from its header", async () => {
    open();
    await userEvent.click(screen.getByRole("button", { name: "Close Backups" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

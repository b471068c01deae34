import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useStore } from "../../lib/store";
import type { ToolEntry } from "../../lib/types";
import { installPageApiDouble, rejectWith, type PageApiDouble } from "../../test/pageApiDouble";
import { MyToolsView } from "./MyToolsView";
import { shownTools } from "./shownTools";

function tool(id: string, extra: Partial<ToolEntry> = {}): ToolEntry {
  return {
    id,
    name: `Tool ${id}`,
    softwareType: "revit",
    code: "",
    createdAt: Date.UTC(2025, 0, 1),
    version: 0,
    enabled: true,
    description: "",
    ...extra,
  };
}

// "load_all_tools" answers pairs [folder id, tool].
const listed = (...tools: ToolEntry[]) => tools.map((t) => [t.id, t]);

let api: PageApiDouble;
let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
  layout({ width: 800, rowHeight: 0 });
});

// The page test's document has no layout: give the view a window's height and a width, and
// every element the given height (the tool rows among them).
function layout({ width, rowHeight }: { width: number; rowHeight: number }) {
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockReturnValue(width);
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(rowHeight);
}

const cardNames = () => screen.queryAllByTestId("tool-card").map((c) => c.querySelector("h3")?.textContent);

function setUp(tools: ToolEntry[], withHistory: string[] = []) {
  api = installPageApiDouble({
    load_all_tools: listed(...tools),
    check_git_initialized: (args: Record<string, unknown>) => withHistory.includes(String(args.toolId)),
    delete_tool_metadata: null,
    duplicate_tool: "copy",
    get_workspace_path: (args: Record<string, unknown>) => `/data/workspaces/revit/${String(args.workspaceId)}`,
    open_folder_native: null,
  });
  return render(<MyToolsView />);
}

describe("MyToolsView", () => {
  it.each([
    ["asks for the list when it is shown", false, 1],
    ["takes the list asked for while the page started instead of asking again", true, 1],
  ])("%s", async (_, askedAhead, loads) => {
    api = installPageApiDouble({ load_all_tools: listed(tool("a"), tool("b")), check_git_initialized: false });
    if (askedAhead) useStore.getState().askToolsAhead();
    render(<MyToolsView />);
    await waitFor(() => expect(cardNames()).toEqual(["Tool a", "Tool b"]));
    expect(api.callsOf("load_all_tools")).toHaveLength(loads);
    expect(useStore.getState().toolsAskedAhead).toBe(false);
  });

  it("lists the tools with their software and, for tools with backups, the version", async () => {
    setUp(
      [
        tool("w", { name: "Wall Counter", version: 3, description: "Counts walls" }),
        tool("p", { name: "Purger", softwareType: "blender", version: 0 }),
      ],
      ["w"],
    );
    const cards = await screen.findAllByTestId("tool-card");
    await waitFor(() => expect(within(cards[0]).getByText("v3")).toBeInTheDocument());
    expect(within(cards[0]).getByText("Revit")).toBeInTheDocument();
    expect(within(cards[0]).getByText("Counts walls")).toBeInTheDocument();
    expect(within(cards[1]).getByText("Blender")).toBeInTheDocument();
    expect(within(cards[1]).queryByText(/^v\d/)).toBeNull();
    expect(within(cards[1]).getByText("No description available")).toBeInTheDocument();
    expect(api.callsOf("check_git_initialized")).toEqual([{ toolId: "w" }, { toolId: "p" }]);

    // The list row names the software by its wire name.
    await userEvent.click(screen.getByRole("button", { name: "List view" }));
    const rows = screen.getAllByTestId("tool-row");
    expect(within(rows[0]).getByText("revit")).toBeInTheDocument();
    expect(within(rows[0]).getByText("v3")).toBeInTheDocument();
    expect(within(rows[1]).queryByText(/^v\d/)).toBeNull();
  });

  it("counts a failed backup check as no backups", async () => {
    setUp([tool("w", { version: 3 })]);
    api.answer("check_git_initialized", rejectWith("Failed to load tool metadata: gone"));
    await screen.findByTestId("tool-card");
    await waitFor(() => expect(api.callsOf("check_git_initialized")).toHaveLength(1));
    expect(screen.queryByText("v3")).toBeNull();
  });

  it("searches, filters by software and shows the empty state", async () => {
    setUp([
      tool("a", { name: "Wall Counter" }),
      tool("b", { name: "Renamer", softwareType: "blender", description: "renames WALL objects" }),
      tool("c", { name: "Door Tagger", description: null }),
    ]);
    await screen.findAllByTestId("tool-card");
    const search = screen.getByPlaceholderText("Search tools...");
    await userEvent.type(search, "wall");
    expect(screen.getAllByTestId("tool-card").map((c) => c.querySelector("h3")?.textContent)).toEqual([
      "Wall Counter",
      "Renamer",
    ]);
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Software" }), "blender");
    expect(screen.getAllByTestId("tool-card")).toHaveLength(1);
    await userEvent.type(search, "xyz");
    expect(screen.queryAllByTestId("tool-card")).toHaveLength(0);
    expect(screen.getByText("No tools found")).toBeInTheDocument();
    expect(screen.getByText("Try adjusting your filters or generate a new tool")).toBeInTheDocument();
  });

  it("offers the six sorts by their labels", async () => {
    setUp([tool("a")]);
    await screen.findByTestId("tool-card");
    const options = within(screen.getByRole("combobox", { name: "Sort" })).getAllByRole("option");
    expect(options.map((o) => [o.getAttribute("value"), o.textContent])).toEqual([
      ["date-newest", "Newest First"],
      ["date-oldest", "Oldest First"],
      ["name-asc", "Name (A-Z)"],
      ["name-desc", "Name (Z-A)"],
      ["type", "Software Type"],
      ["status", "Active Status"],
    ]);
  });

  it("deletes a tool only after the confirmation, and closes the dialog at once", async () => {
    setUp([tool("a", { name: "Wall Counter", workspaceId: "a" }), tool("b", { workspaceId: "b" })]);
    const [card] = await screen.findAllByTestId("tool-card");
    await userEvent.click(within(card).getByRole("button", { name: "Tool actions" }));
    await userEvent.click(within(card).getByRole("button", { name: "Delete" }));
    const dialog = screen.getByRole("dialog");
    expect(dialog).toHaveTextContent("Delete Tool");
    expect(dialog).toHaveTextContent("Are you sure you want to delete Wall Counter? This action cannot be undone.");
    // The name is in bold, and keeps its writing direction to itself.
    const name = within(dialog).getByText("Wall Counter");
    expect(name.closest("strong")).not.toBeNull();
    expect(name).toHaveAttribute("dir", "auto");
    await userEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(api.callsOf("delete_tool_metadata")).toEqual([]);
    // The focus is back on the card's menu button, not on the view's first control (which would
    // scroll a long list to its top).
    expect(document.activeElement).toBe(within(card).getByRole("button", { name: "Tool actions" }));

    await userEvent.click(within(card).getByRole("button", { name: "Tool actions" }));
    await userEvent.click(within(card).getByRole("button", { name: "Delete" }));
    await userEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(screen.getAllByTestId("tool-card")).toHaveLength(1));
    expect(api.callsOf("delete_tool_metadata")).toEqual([{ softwareType: "revit", toolId: "a" }]);
  });

  it("deletes nothing for a tool without a folder id", async () => {
    setUp([tool("a")]);
    // The back-end's list always carries the folder id; a tool without one can only come from elsewhere.
    await screen.findByTestId("tool-card");
    useStore.setState({ savedTools: [tool("a")] });
    await userEvent.click(within(screen.getByTestId("tool-card")).getByRole("button", { name: "Tool actions" }));
    await userEvent.click(within(screen.getByTestId("tool-card")).getByRole("button", { name: "Delete" }));
    await userEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(api.callsOf("delete_tool_metadata")).toEqual([]);
  });

  it("switches a tool off, and back when the switch fails", async () => {
    setUp([tool("a", { workspaceId: "a" })]);
    const card = await screen.findByTestId("tool-card");
    await userEvent.click(within(card).getByRole("button", { name: "Active" }));
    await within(card).findByRole("button", { name: "Inactive" });
    expect(api.storeFile.toolStates).toEqual({ a: { isEnabled: false } });

    const real = useStore.getState().toggleToolEnabled;
    useStore.setState({ toggleToolEnabled: () => Promise.reject("no store") });
    await userEvent.click(within(card).getByRole("button", { name: "Inactive" }));
    await within(card).findByRole("button", { name: "Inactive" });
    expect(consoleError).toHaveBeenCalledWith("Failed to toggle tool enabled state:", "no store");
    // The page's setup resets the state, not the actions.
    useStore.setState({ toggleToolEnabled: real });
  });

  it("a switch that cannot be stored goes back to what the store file says", async () => {
    setUp([tool("a", { workspaceId: "a" }), tool("b", { workspaceId: "b", enabled: false })]);
    api.storeFile.toolStates = { b: { isEnabled: false } };
    api.answer("plugin:store|save", rejectWith("Failed to save store: No space left on device"));
    const [first, second] = await screen.findAllByTestId("tool-card");
    for (const [card, shown] of [
      [first, "Active"],
      [second, "Inactive"],
    ] as const) {
      await userEvent.click(within(card).getByRole("button", { name: shown }));
      await waitFor(() =>
        expect(consoleError).toHaveBeenCalledWith(
          "Failed to toggle tool enabled state:",
          "Failed to save store: No space left on device",
        ),
      );
      await within(card).findByRole("button", { name: shown });
      consoleError.mockClear();
    }
    expect(api.storeFile.toolStates).toEqual({ b: { isEnabled: false } });
    expect(useStore.getState().savedTools.map((t) => t.enabled)).toEqual([true, false]);
  });

  it("duplicates a tool and opens its folder", async () => {
    setUp([tool("a", { workspaceId: "a" })]);
    const card = await screen.findByTestId("tool-card");
    await userEvent.click(within(card).getByRole("button", { name: "Tool actions" }));
    await userEvent.click(within(card).getByRole("button", { name: "Duplicate Tool" }));
    await waitFor(() => expect(api.callsOf("duplicate_tool")).toEqual([{ sourceToolId: "a" }]));
    await waitFor(() => expect(api.callsOf("load_all_tools").length).toBeGreaterThanOrEqual(2));
    await userEvent.click(within(card).getByRole("button", { name: "Tool actions" }));
    await userEvent.click(within(card).getByRole("button", { name: "View Folder" }));
    await waitFor(() => expect(api.callsOf("open_folder_native")).toEqual([{ path: "/data/workspaces/revit/a" }]));
    api.answer("open_folder_native", rejectWith("Failed to open folder: gone"));
    await userEvent.click(within(card).getByRole("button", { name: "Tool actions" }));
    await userEvent.click(within(card).getByRole("button", { name: "View Folder" }));
    await waitFor(() =>
      expect(consoleError).toHaveBeenCalledWith("Failed to open folder:", "Failed to open folder: gone"),
    );
    // The user is told why, and where the folder is.
    const dialog = await screen.findByRole("dialog");
    expect(dialog).toHaveTextContent("Failed to open folder: gone");
    expect(dialog).toHaveTextContent("/data/workspaces/revit/a");
  });

  it("opens an empty session for a new tool", async () => {
    setUp([]);
    useStore.setState({ currentView: "mytools", showBackupHistory: true, currentTool: tool("x") });
    await userEvent.click(screen.getByRole("button", { name: "New Tool" }));
    const s = useStore.getState();
    expect([s.currentView, s.showBackupHistory, s.currentTool]).toEqual(["generate", false, null]);
  });

  describe("with many tools", () => {
    // "Tool 000" .. "Tool 119", the newest first in the list's default order.
    const many = (n: number) =>
      Array.from({ length: n }, (_, i) =>
        tool(`t${i}`, { name: `Tool ${String(i).padStart(3, "0")}`, createdAt: Date.UTC(2025, 0, 1) + i * 1000 }),
      );

    it("renders only the rows in view, yet search, sort and scrolling reach a tool far down", async () => {
      layout({ width: 1300, rowHeight: 150 });
      setUp(many(120));
      await screen.findAllByTestId("tool-card");
      const shown = cardNames();
      expect(shown.length).toBeGreaterThanOrEqual(8);
      expect(shown.length).toBeLessThanOrEqual(40);
      expect(shown.slice(0, 4)).toEqual(["Tool 119", "Tool 118", "Tool 117", "Tool 116"]);
      expect(shown).not.toContain("Tool 000");
      // The container holds the height of every row (rows not yet seen by their estimate), so
      // the view scrolls the whole list.
      expect(parseFloat(screen.getByTestId("tool-grid").style.height)).toBeGreaterThanOrEqual(30 * 150 + 29 * 16);

      const sort = screen.getByRole("combobox", { name: "Sort" });
      const search = screen.getByPlaceholderText("Search tools...");
      fireEvent.change(sort, { target: { value: "date-oldest" } });
      expect(cardNames()[0]).toBe("Tool 000");
      fireEvent.change(search, { target: { value: "tool 103" } });
      expect(cardNames()).toEqual(["Tool 103"]);
      fireEvent.change(search, { target: { value: "" } });
      fireEvent.change(sort, { target: { value: "date-newest" } });

      const view = screen.getByTestId("my-tools-view");
      view.scrollTop = 30 * 166;
      fireEvent.scroll(view);
      await waitFor(() => expect(cardNames()).toContain("Tool 000"));
      expect(cardNames()).not.toContain("Tool 119");
      // The far card's menu works like any other.
      const last = screen.getAllByTestId("tool-card").find((c) => c.querySelector("h3")?.textContent === "Tool 000")!;
      await userEvent.click(within(last).getByRole("button", { name: "Tool actions" }));
      await userEvent.click(within(last).getByRole("button", { name: "Delete" }));
      expect(screen.getByRole("dialog")).toHaveTextContent("Are you sure you want to delete Tool 000?");
    });

    it("asks about the backups of every tool once, in the order shown, and shows their versions", async () => {
      layout({ width: 1300, rowHeight: 150 });
      const tools = many(120).map((t) => ({ ...t, version: 2 }));
      setUp(tools, ["t0", "t60", "t119"]);
      // Sent over a few tasks after the first frame: on a busy machine that takes a while.
      await waitFor(() => expect(api.callsOf("check_git_initialized")).toHaveLength(120), { timeout: 60_000 });
      await waitFor(() => expect(screen.getAllByText("v2")).toHaveLength(1), { timeout: 60_000 });
      const shownOrder = shownTools(
        tools.map((t) => ({ ...t, workspaceId: t.id })),
        "",
        "all",
        "date-newest",
      ).map((t) => ({ toolId: t.id }));
      expect(api.callsOf("check_git_initialized")).toEqual(shownOrder);
      expect(within(screen.getAllByTestId("tool-card")[0]).getByText("v2")).toBeInTheDocument();
    });

    it("shows the versions of the cards in view before every tool has answered", async () => {
      layout({ width: 1300, rowHeight: 150 });
      const tools = many(120).map((t) => ({ ...t, version: 2 }));
      const first = shownTools(tools, "", "all", "date-newest")[0];
      setUp(tools, [first.id]);
      // Only the first slice answers; the others wait.
      const waiting: (() => void)[] = [];
      let answered = 0;
      api.answer("check_git_initialized", (args: Record<string, unknown>) => {
        if (answered++ < 50) return args.toolId === first.id;
        return new Promise<boolean>((resolve) => waiting.push(() => resolve(false)));
      });
      const card = await waitFor(() => {
        const found = screen.getAllByTestId("tool-card").find((c) => c.querySelector("h3")?.textContent === first.name);
        expect(found).toBeDefined();
        return found!;
      });
      await waitFor(() => expect(within(card).getByText("v2")).toBeInTheDocument());
      expect(waiting.length).toBeGreaterThan(0);
      waiting.forEach((answer) => answer());
    });

    it("lays the cards out in as many columns as the width allows", async () => {
      for (const [width, columns] of [
        [600, 1],
        [800, 2],
        [1100, 3],
        [1400, 4],
      ]) {
        layout({ width, rowHeight: 150 });
        const { unmount } = setUp(many(20));
        const [first] = await screen.findAllByTestId("tool-card");
        expect([width, first.parentElement!.children.length]).toEqual([width, columns]);
        unmount();
      }
    });

    it("lists only the rows in view", async () => {
      layout({ width: 1300, rowHeight: 60 });
      setUp(many(120));
      await screen.findAllByTestId("tool-card");
      await userEvent.click(screen.getByRole("button", { name: "List view" }));
      const rows = screen.getAllByTestId("tool-row");
      expect(rows.length).toBeGreaterThanOrEqual(8);
      expect(rows.length).toBeLessThanOrEqual(30);
      expect(rows[0]).toHaveTextContent("Tool 119");
      expect(screen.queryAllByTestId("tool-card")).toHaveLength(0);
    });
  });
});

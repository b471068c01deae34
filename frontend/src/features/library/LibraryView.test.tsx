import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../../lib/queryClient";
import { installPageApiDouble, type PageApiDouble } from "../../test/pageApiDouble";
import { useCloneStates } from "./cloneStates";
import { LibraryView } from "./LibraryView";
import { ToolLibraryClient } from "./ToolLibraryClient";

const CATALOG = {
  tools: {
    revit: [
      {
        id: "walls",
        name: "Wall Counter",
        description: "Counts walls",
        folder: "wall-counter",
        updated_at: "2025-02-11",
      },
    ],
    blender: [
      {
        name: "Batch Rename",
        description: "Renames objects",
        folder: "batch-rename",
        updated_at: "2025-03-01",
        dependencies: ["helpers.py"],
      },
      { name: "Purge", description: "Removes unused data", folder: "purge", updated_at: "2025-01-05" },
    ],
  },
};

let api: PageApiDouble;
let fetchMock: ReturnType<typeof vi.fn>;
beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  // The test document has no layout: the view gets a window's height and width.
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockReturnValue(800);
  fetchMock = vi.fn(async () => new Response(JSON.stringify(CATALOG), { status: 200 }));
  vi.stubGlobal("fetch", fetchMock);
  api = installPageApiDouble({ clone_library_tool: null, load_all_tools: [] });
  api.config = { libraryBaseUrl: "http://127.0.0.1:9/lib/" };
  useCloneStates.setState({ states: {} });
  return () => vi.unstubAllGlobals();
});

function renderView() {
  return render(
    <QueryClientProvider client={createQueryClient()}>
      <LibraryView />
    </QueryClientProvider>,
  );
}

describe("the tool library", () => {
  it("reads the catalogue at the configured base and lists every software's tools", async () => {
    renderView();
    expect(screen.getByText("Loading library...")).toBeInTheDocument();
    await screen.findByText("3 tools found");
    expect(fetchMock.mock.calls.map(([url]) => url)).toEqual(["http://127.0.0.1:9/lib/catalog.json"]);
    const cards = screen.getAllByTestId("library-tool-card");
    expect(cards.map((c) => within(c).getByRole("heading").textContent)).toEqual([
      "Wall Counter",
      "Batch Rename",
      "Purge",
    ]);
    expect(within(cards[0]).getByText("Revit")).toBeInTheDocument();

    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Software" }), "blender");
    expect(screen.getByText("2 tools found")).toBeInTheDocument();
    await userEvent.type(screen.getByPlaceholderText("Search tools..."), "unused");
    expect(screen.getByText("1 tool found")).toBeInTheDocument();
    await userEvent.type(screen.getByPlaceholderText("Search tools..."), "zzz");
    expect(screen.getByText("0 tools found")).toBeInTheDocument();
    expect(screen.getByText("Try adjusting your search or filter criteria")).toBeInTheDocument();
  });

  it("offers the software filter in its own order", async () => {
    renderView();
    await screen.findByText("3 tools found");
    const options = within(screen.getByRole("combobox", { name: "Software" })).getAllByRole("option");
    expect(options.map((o) => o.textContent)).toEqual(["All Software", "Blender", "SketchUp", "Revit", "Rhino"]);
  });

  it("clones with null for a missing id and dependency list, then reloads the tools", async () => {
    renderView();
    await screen.findByText("3 tools found");
    const [walls, rename] = screen.getAllByTestId("library-tool-card");
    await userEvent.click(within(rename).getByRole("button", { name: "Clone" }));
    await within(rename).findByRole("button", { name: "Cloned!" });
    expect(within(rename).getByRole("button", { name: "Cloned!" })).toBeDisabled();
    await userEvent.click(within(walls).getByRole("button", { name: "Clone" }));
    await within(walls).findByRole("button", { name: "Cloned!" });
    expect(api.callsOf("clone_library_tool")).toEqual([
      {
        request: {
          toolId: null,
          toolName: "Batch Rename",
          softwareType: "blender",
          folder: "batch-rename",
          description: "Renames objects",
          dependencies: ["helpers.py"],
        },
      },
      {
        request: {
          toolId: "walls",
          toolName: "Wall Counter",
          softwareType: "revit",
          folder: "wall-counter",
          description: "Counts walls",
          dependencies: null,
        },
      },
    ]);
    expect(api.names().filter((n) => n === "load_all_tools")).toHaveLength(2);
  });

  it("shows a busy button while cloning and an alert when the clone fails", async () => {
    const alert = vi.fn();
    vi.stubGlobal("alert", alert);
    let fail: (reason: string) => void = () => {};
    api.answer("clone_library_tool", () => new Promise((_, reject) => (fail = reject)));
    renderView();
    await screen.findByText("3 tools found");
    const [card] = screen.getAllByTestId("library-tool-card");
    await userEvent.click(within(card).getByRole("button", { name: "Clone" }));
    expect(within(card).getByRole("button", { name: "Cloning..." })).toBeDisabled();
    fail("Failed to download main tool file: HTTP 404 Not Found");
    await within(card).findByRole("button", { name: "Clone" });
    expect(alert).toHaveBeenCalledWith("Failed to clone tool: Failed to download main tool file: HTTP 404 Not Found");
    expect(api.callsOf("load_all_tools")).toEqual([]);
  });

  it("opens a tool's folder on the code-hosting site", async () => {
    api.answer("plugin:opener|open_url", null);
    renderView();
    await screen.findByText("3 tools found");
    await userEvent.click(within(screen.getAllByTestId("library-tool-card")[1]).getByRole("button", { name: "View" }));
    await waitFor(() =>
      expect(api.callsOf("plugin:opener|open_url")).toEqual([
        { url: "https://github.com/lumivane-tools/public-tool-library/tree/main/tools/blender/batch-rename" },
      ]),
    );
  });

  it("renders only the rows of cards in view of a catalogue of thousands", async () => {
    const blender = Array.from({ length: 10_000 }, (_, i) => ({
      name: `Tool ${i}`,
      description: `Does thing ${i}`,
      folder: `tool-${i}`,
      updated_at: "2025-01-01",
    }));
    fetchMock.mockImplementation(async () => new Response(JSON.stringify({ tools: { blender } }), { status: 200 }));
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(200);
    renderView();
    await screen.findByText("10000 tools found");
    const cards = screen.getAllByTestId("library-tool-card");
    expect(cards.length).toBeGreaterThan(0);
    expect(cards.length).toBeLessThan(50);
    expect(within(cards[0]).getByRole("heading").textContent).toBe("Tool 0");
  });

  it("keeps a clone in flight when its card leaves the view and comes back", async () => {
    let finish: () => void = () => {};
    api.answer("clone_library_tool", () => new Promise<null>((resolve) => (finish = () => resolve(null))));
    const first = renderView();
    await screen.findByText("3 tools found");
    await userEvent.click(within(screen.getAllByTestId("library-tool-card")[0]).getByRole("button", { name: "Clone" }));
    first.unmount();
    renderView();
    await screen.findByText("3 tools found");
    const card = screen.getAllByTestId("library-tool-card")[0];
    expect(within(card).getByRole("button", { name: "Cloning..." })).toBeDisabled();
    finish();
    await within(card).findByRole("button", { name: "Cloned!" });
    expect(api.callsOf("clone_library_tool")).toHaveLength(1);
  });

  it("shows the failure, after one more try, with Try Again, which asks again", async () => {
    fetchMock.mockImplementation(async () => new Response("no", { status: 503 }));
    renderView();
    await screen.findByText("Failed to Load Library", {}, { timeout: 60_000 });
    expect(fetchMock).toHaveBeenCalledTimes(2);
    expect(screen.getByText("Failed to fetch catalog: 503")).toBeInTheDocument();
    let answer: () => void = () => {};
    fetchMock.mockImplementation(
      () =>
        new Promise<Response>(
          (resolve) => (answer = () => resolve(new Response(JSON.stringify(CATALOG), { status: 200 }))),
        ),
    );
    await userEvent.click(screen.getByRole("button", { name: "Try Again" }));
    expect(screen.getByText("Loading library...")).toBeInTheDocument();
    expect(screen.queryByText("Failed to fetch catalog: 503")).not.toBeInTheDocument();
    answer();
    await screen.findByText("3 tools found");
  });

  it("asks past any cache when forced", async () => {
    vi.spyOn(Date, "now").mockReturnValue(1234);
    await ToolLibraryClient.getInstance().getCatalog(true);
    expect(fetchMock.mock.calls.map(([url]) => url)).toEqual(["http://127.0.0.1:9/lib/catalog.json?t=1234"]);
  });
});

import { Grid3x3, List, Plus } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { ErrorDialog } from "../../components/ErrorDialog";
import { Isolated } from "../../components/Isolated";
import { Modal } from "../../components/Modal";
import { useStore } from "../../lib/store";
import type { ToolEntry } from "../../lib/types";
import { SORT_OPTIONS, shownTools, type ToolSortKey } from "./shownTools";
import { ToolCard } from "./ToolCard";
import { ToolRow } from "./ToolRow";
import { useVirtualGrid } from "../../lib/useVirtualGrid";
import { GRID_COLUMN_CLASS, gridColumns } from "./toolGrid";
import { SearchAndSoftwareFilter } from "../../components/SearchAndSoftwareFilter";

// Backup checks sent at a time: the first slice covers the cards a window shows.
const CHECKS_PER_FRAME = 50;

const oneColumn = () => 1;
const toolKey = (tool: ToolEntry) => tool.id;

export function MyToolsView() {
  const savedTools = useStore((s) => s.savedTools);
  const loadAllTools = useStore((s) => s.loadAllTools);
  const takeToolsAskedAhead = useStore((s) => s.takeToolsAskedAhead);
  const checkGitInitialized = useStore((s) => s.checkGitInitialized);
  const deleteTool = useStore((s) => s.deleteTool);
  const clearMessages = useStore((s) => s.clearMessages);
  const setCurrentTool = useStore((s) => s.setCurrentTool);
  const setShowBackupHistory = useStore((s) => s.setShowBackupHistory);
  const setCurrentView = useStore((s) => s.setCurrentView);

  const [viewMode, setViewMode] = useState<"grid" | "list">("grid");
  const [search, setSearch] = useState("");
  const [software, setSoftware] = useState("all");
  const [sort, setSort] = useState<ToolSortKey>("date-newest");
  const [gitStatus, setGitStatus] = useState<Record<string, boolean>>({});
  const [toolToDelete, setToolToDelete] = useState<ToolEntry | null>(null);
  const [folderError, setFolderError] = useState<string | null>(null);

  // The list asked for while the page started serves the first showing; each later one asks anew.
  useEffect(() => {
    if (!takeToolsAskedAhead()) void loadAllTools();
  }, [loadAllTools, takeToolsAskedAhead]);

  const shown = useMemo(() => shownTools(savedTools, search, software, sort), [savedTools, search, software, sort]);
  // The order the grid shows now, read when the list changes (a search does not ask again).
  const shownNow = useRef(shown);
  useLayoutEffect(() => {
    shownNow.current = shown;
  }, [shown]);

  useEffect(() => {
    if (savedTools.length === 0) return;
    let current = true;
    // Asked for every tool once, in the order the grid shows them, so the cards in view get
    // their versions first: the answers of the first slice are shown as soon as they are all
    // in, and the whole map once every tool has answered (a grid drawn again for each answer
    // would cost a thousand renders). The first slice goes at once, beside the grid's first
    // drawing; the rest one slice a frame. Each question is a call through the bridge, and the
    // program's window draws the page only between them: a thousand sent in one go held the
    // grid's first appearance on screen back until the last was answered. They stop when the
    // list changes (their answers would be dropped anyway).
    const known = new Set(savedTools.map((t) => t.id));
    const asked = new Set<string>();
    const order: ToolEntry[] = [];
    for (const tool of [...shownNow.current, ...savedTools]) {
      if (!known.has(tool.id) || asked.has(tool.id)) continue;
      asked.add(tool.id);
      order.push(tool);
    }
    const answers: Promise<readonly [string, boolean]>[] = [];
    const sendSome = () => {
      const end = Math.min(answers.length + CHECKS_PER_FRAME, order.length);
      for (const tool of order.slice(answers.length, end)) {
        answers.push(
          checkGitInitialized(tool.id).then(
            (on) => [tool.id, on === true] as const,
            (error: unknown) => {
              console.error(`Failed to check git status for tool ${tool.id}:`, error);
              return [tool.id, false] as const;
            },
          ),
        );
      }
    };
    let frame = 0;
    const sendRest = () => {
      sendSome();
      if (answers.length < order.length) {
        frame = requestAnimationFrame(sendRest);
        return;
      }
      void Promise.all(answers).then((all) => {
        if (current) setGitStatus(Object.fromEntries(all));
      });
    };
    sendSome();
    if (answers.length < order.length) {
      void Promise.all(answers).then((first) => {
        if (current) setGitStatus((before) => ({ ...before, ...Object.fromEntries(first) }));
      });
    }
    frame = requestAnimationFrame(sendRest);
    return () => {
      current = false;
      cancelAnimationFrame(frame);
    };
  }, [savedTools, checkGitInitialized]);

  // A thousand tools: only the rows in view are rendered; the list shows one tool a row.
  const { scrollRef, listRef, columns, height, rows, measureRow } = useVirtualGrid({
    items: shown,
    columnsAt: viewMode === "grid" ? gridColumns : oneColumn,
    rowHeight: viewMode === "grid" ? 166 : 66,
    gap: viewMode === "grid" ? 16 : 8,
    keyOf: toolKey,
    layout: viewMode,
  });
  const ToolItem = viewMode === "grid" ? ToolCard : ToolRow;

  const newTool = () => {
    clearMessages();
    setCurrentTool(null);
    setShowBackupHistory(false);
    setCurrentView("generate");
  };

  const confirmDelete = () => {
    const tool = toolToDelete;
    setToolToDelete(null);
    // Not awaited: the tool leaves the list when the deletion has gone through.
    if (tool?.workspaceId) deleteTool(tool.workspaceId, tool.id).catch(() => {});
  };

  return (
    <div ref={scrollRef} className="h-full overflow-y-auto" data-testid="my-tools-view">
      <div className="max-w-7xl mx-auto p-6 flex flex-col gap-4">
        <div className="flex items-center justify-between gap-4">
          <h1 className="text-2xl font-bold">My Tools</h1>
          <button type="button" className="btn btn-primary" onClick={newTool}>
            <Plus className="w-4 h-4" />
            New Tool
          </button>
        </div>

        <SearchAndSoftwareFilter search={search} onSearch={setSearch} software={software} onSoftware={setSoftware}>
          <select
            className="select select-sm w-40"
            value={sort}
            onChange={(e) => setSort(e.target.value as ToolSortKey)}
            aria-label="Sort"
          >
            {SORT_OPTIONS.map((option) => (
              <option key={option.key} value={option.key}>
                {option.label}
              </option>
            ))}
          </select>
          <div className="join">
            <button
              type="button"
              className={`btn btn-sm join-item ${viewMode === "grid" ? "btn-active" : ""}`}
              onClick={() => setViewMode("grid")}
              aria-label="Grid view"
              aria-pressed={viewMode === "grid"}
            >
              <Grid3x3 className="w-4 h-4" />
            </button>
            <button
              type="button"
              className={`btn btn-sm join-item ${viewMode === "list" ? "btn-active" : ""}`}
              onClick={() => setViewMode("list")}
              aria-label="List view"
              aria-pressed={viewMode === "list"}
            >
              <List className="w-4 h-4" />
            </button>
          </div>
        </SearchAndSoftwareFilter>

        <div
          ref={listRef}
          className="relative"
          style={{ height: height }}
          data-testid={viewMode === "grid" ? "tool-grid" : "tool-list"}
        >
          {rows.map((row) => (
            // Placed with `top`, not a transform: a transform would start a stacking context
            // per row and put an open actions menu under the row below it.
            <div
              key={row.key}
              data-index={row.index}
              ref={measureRow}
              className={
                viewMode === "grid"
                  ? `absolute left-0 w-full grid gap-4 ${GRID_COLUMN_CLASS[columns]}`
                  : "absolute left-0 w-full"
              }
              style={{ top: row.top }}
            >
              {row.items.map((tool) => (
                <ToolItem
                  key={tool.id}
                  tool={tool}
                  gitStatus={gitStatus[tool.id] === true}
                  onDeleteClick={setToolToDelete}
                  onFolderError={setFolderError}
                />
              ))}
            </div>
          ))}
        </div>

        {shown.length === 0 && (
          <div className="flex flex-col items-center text-center gap-2 py-16 text-base-content/60">
            <Grid3x3 className="w-16 h-16 opacity-40" />
            <p className="text-lg font-semibold">No tools found</p>
            <p className="text-sm">Try adjusting your filters or generate a new tool</p>
          </div>
        )}
      </div>

      <Modal
        open={toolToDelete !== null}
        title="Delete Tool"
        onClose={() => setToolToDelete(null)}
        actions={
          <>
            <button type="button" className="btn btn-ghost" onClick={() => setToolToDelete(null)}>
              Cancel
            </button>
            <button type="button" className="btn btn-error" onClick={confirmDelete}>
              Delete
            </button>
          </>
        }
      >
        <p className="py-4">
          Are you sure you want to delete{" "}
          <strong>
            <Isolated value={toolToDelete?.name ?? ""} />
          </strong>
          ? This action cannot be undone.
        </p>
      </Modal>
      <ErrorDialog text={folderError} onClose={() => setFolderError(null)} />
    </div>
  );
}

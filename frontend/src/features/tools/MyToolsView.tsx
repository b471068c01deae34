import { Grid3x3, List, Plus } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { ErrorDialog } from "../../components/ErrorDialog";
import { Modal } from "../../components/Modal";
import { useStore } from "../../lib/store";
import type { ToolEntry } from "../../lib/types";
import { SORT_OPTIONS, shownTools, type ToolSortKey } from "./shownTools";
import { ToolCard } from "./ToolCard";
import { ToolRow } from "./ToolRow";
import { useVirtualGrid } from "../../lib/useVirtualGrid";
import { GRID_COLUMN_CLASS, gridColumns } from "./toolGrid";
import { SearchAndSoftwareFilter } from "../../components/SearchAndSoftwareFilter";

const CHECKS_PER_TASK = 50;

const oneColumn = () => 1;
const toolKey = (tool: ToolEntry) => tool.id;

export function MyToolsView() {
  const savedTools = useStore((s) => s.savedTools);
  const loadAllTools = useStore((s) => s.loadAllTools);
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

  useEffect(() => {
    void loadAllTools();
  }, [loadAllTools]);

  useEffect(() => {
    if (savedTools.length === 0) return;
    let current = true;
    // Asked for every tool in list order; the map is replaced once, when all have answered.
    // A thousand questions take a while to send: they go once the grid has been painted, a
    // slice per task so the page stays responsive, and stop when the list changes (their
    // answers would be dropped anyway).
    const answers: Promise<readonly [string, boolean]>[] = [];
    const sendSome = () => {
      const end = Math.min(answers.length + CHECKS_PER_TASK, savedTools.length);
      for (const tool of savedTools.slice(answers.length, end)) {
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
      if (answers.length < savedTools.length) {
        timer = setTimeout(sendSome, 0);
        return;
      }
      void Promise.all(answers).then((all) => {
        if (current) setGitStatus(Object.fromEntries(all));
      });
    };
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(sendSome, 0);
    });
    return () => {
      current = false;
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [savedTools, checkGitInitialized]);

  const shown = useMemo(() => shownTools(savedTools, search, software, sort), [savedTools, search, software, sort]);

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
          Are you sure you want to delete <strong>{toolToDelete?.name}</strong>? This action cannot be undone.
        </p>
      </Modal>
      <ErrorDialog text={folderError} onClose={() => setFolderError(null)} />
    </div>
  );
}

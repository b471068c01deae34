import { Grid3x3, List, Plus } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { Modal } from "../../components/Modal";
import { useStore } from "../../lib/store";
import type { ToolEntry } from "../../lib/types";
import { SORT_OPTIONS, shownTools, type ToolSortKey } from "./shownTools";
import { ToolCard } from "./ToolCard";
import { ToolRow } from "./ToolRow";
import { SearchAndSoftwareFilter } from "../../components/SearchAndSoftwareFilter";

const SOFTWARE_FILTERS = [
  { value: "all", label: "All Software" },
  { value: "blender", label: "Blender" },
  { value: "sketchup", label: "SketchUp" },
  { value: "rhino", label: "Rhino" },
  { value: "revit", label: "Revit" },
];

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

  useEffect(() => {
    void loadAllTools();
  }, [loadAllTools]);

  useEffect(() => {
    if (savedTools.length === 0) return;
    let current = true;
    // Asked for every tool in list order; the map is replaced once, when all have answered.
    void Promise.all(
      savedTools.map((tool) =>
        checkGitInitialized(tool.id).then(
          (on) => [tool.id, on === true] as const,
          (error: unknown) => {
            console.error(`Failed to check git status for tool ${tool.id}:`, error);
            return [tool.id, false] as const;
          },
        ),
      ),
    ).then((answers) => {
      if (current) setGitStatus(Object.fromEntries(answers));
    });
    return () => {
      current = false;
    };
  }, [savedTools, checkGitInitialized]);

  const shown = useMemo(() => shownTools(savedTools, search, software, sort), [savedTools, search, software, sort]);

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
    <div className="h-full overflow-y-auto" data-testid="my-tools-view">
      <div className="max-w-7xl mx-auto p-6 flex flex-col gap-4">
        <div className="flex items-center justify-between gap-4">
          <h1 className="text-2xl font-bold">My Tools</h1>
          <button type="button" className="btn btn-primary" onClick={newTool}>
            <Plus className="w-4 h-4" />
            New Tool
          </button>
        </div>

        <SearchAndSoftwareFilter
          search={search}
          onSearch={setSearch}
          software={software}
          onSoftware={setSoftware}
          options={SOFTWARE_FILTERS}
        >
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

        {viewMode === "grid" ? (
          <div className="grid grid-cols-1 sm:grid-cols-2 lg:grid-cols-3 xl:grid-cols-4 gap-4" data-testid="tool-grid">
            {shown.map((tool) => (
              <ToolCard
                key={tool.id}
                tool={tool}
                gitStatus={gitStatus[tool.id] === true}
                onDeleteClick={setToolToDelete}
              />
            ))}
          </div>
        ) : (
          <div className="flex flex-col gap-2" data-testid="tool-list">
            {shown.map((tool) => (
              <ToolRow
                key={tool.id}
                tool={tool}
                gitStatus={gitStatus[tool.id] === true}
                onDeleteClick={setToolToDelete}
              />
            ))}
          </div>
        )}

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
    </div>
  );
}

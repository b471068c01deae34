import { Check, Clock, Download, Eye } from "lucide-react";
import { formatDate } from "../../lib/dates";
import { openUrl } from "../../lib/openUrl";
import { softwareDisplayName } from "../../components/softwareNames";
import { useStore } from "../../lib/store";
import { cloneLibraryTool } from "./api";
import { libraryToolKey, useCloneStates } from "./cloneStates";
import { ToolLibraryClient, type LibraryTool } from "./ToolLibraryClient";

const CLONED_FOR_MS = 2_000;

// A date-only text ("2025-03-01") is a calendar day: shown as that day wherever the user lives
// (read as a local time it would be the day before west of Greenwich). Anything that is not a
// date leaves the line out.
function updatedDate(text: string): string | undefined {
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return undefined;
  return formatDate(date, /^\d{4}-\d{2}-\d{2}$/.test(text) ? { timeZone: "UTC" } : {});
}

export function LibraryToolCard({ tool }: { tool: LibraryTool }) {
  const loadAllTools = useStore((s) => s.loadAllTools);
  const key = libraryToolKey(tool);
  const state = useCloneStates((s) => s.states[key]);
  const setState = useCloneStates((s) => s.set);
  const updated = updatedDate(tool.updated_at);

  const view = async () => {
    try {
      await openUrl(ToolLibraryClient.getInstance().getToolGithubUrl(tool));
    } catch (error) {
      console.error("Failed to open GitHub URL:", error);
    }
  };

  const clone = async () => {
    if (useCloneStates.getState().states[key]) return;
    setState(key, "cloning");
    try {
      await cloneLibraryTool({
        toolId: tool.id ?? null,
        toolName: tool.name,
        softwareType: tool.software_type,
        folder: tool.folder,
        description: tool.description,
        dependencies: tool.dependencies ?? null,
      });
      await loadAllTools();
      setState(key, "cloned", CLONED_FOR_MS);
    } catch (error) {
      setState(key, undefined);
      console.error("Failed to clone tool:", error);
      window.alert(`Failed to clone tool: ${error}`);
    }
  };

  return (
    <div className="card bg-base-100 border border-base-300 shadow-sm" data-testid="library-tool-card">
      <div className="card-body p-4 gap-2 min-w-0">
        <h3 className="card-title text-base break-words [overflow-wrap:anywhere]">{tool.name}</h3>
        <div>
          <span className="badge badge-sm badge-outline max-w-full truncate">
            {softwareDisplayName(tool.software_type)}
          </span>
        </div>
        <p className="text-sm text-base-content/70 line-clamp-2 min-h-10 [overflow-wrap:anywhere]">
          {tool.description}
        </p>
        {updated !== undefined && (
          <p className="flex items-center gap-1 text-xs text-base-content/60">
            <Clock className="w-3 h-3" />
            Updated {updated}
          </p>
        )}
        <div className="card-actions justify-end mt-2">
          <button type="button" className="btn btn-ghost btn-sm" onClick={view}>
            <Eye className="w-4 h-4" />
            View
          </button>
          {state === "cloned" ? (
            <button
              type="button"
              className="btn btn-success btn-sm disabled:bg-success disabled:text-success-content"
              disabled
            >
              <Check className="w-4 h-4" />
              Cloned!
            </button>
          ) : (
            <button type="button" className="btn btn-primary btn-sm" onClick={clone} disabled={state === "cloning"}>
              {state === "cloning" ? (
                <span className="loading loading-spinner loading-xs" />
              ) : (
                <Download className="w-4 h-4" />
              )}
              {state === "cloning" ? "Cloning..." : "Clone"}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

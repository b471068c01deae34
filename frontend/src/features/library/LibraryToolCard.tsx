import { Check, Clock, Download, Eye } from "lucide-react";
import { useEffect, useState } from "react";
import { invoke } from "../../lib/bridge";
import { openUrl } from "../../lib/openUrl";
import { softwareDisplayName } from "../../components/softwareNames";
import { useStore } from "../../lib/store";
import { ToolLibraryClient, type LibraryTool } from "./ToolLibraryClient";

const CLONED_FOR_MS = 2_000;

export function LibraryToolCard({ tool }: { tool: LibraryTool }) {
  const loadAllTools = useStore((s) => s.loadAllTools);
  const [cloning, setCloning] = useState(false);
  const [cloned, setCloned] = useState(false);

  useEffect(() => {
    if (!cloned) return;
    const timer = setTimeout(() => setCloned(false), CLONED_FOR_MS);
    return () => clearTimeout(timer);
  }, [cloned]);

  const view = async () => {
    try {
      await openUrl(ToolLibraryClient.getInstance().getToolGithubUrl(tool));
    } catch (error) {
      console.error("Failed to open GitHub URL:", error);
    }
  };

  const clone = async () => {
    setCloning(true);
    try {
      await invoke("clone_library_tool", {
        request: {
          toolId: tool.id ?? null,
          toolName: tool.name,
          softwareType: tool.software_type,
          folder: tool.folder,
          description: tool.description,
          dependencies: tool.dependencies ?? null,
        },
      });
      await loadAllTools();
      setCloned(true);
    } catch (error) {
      console.error("Failed to clone tool:", error);
      window.alert(`Failed to clone tool: ${error}`);
    } finally {
      setCloning(false);
    }
  };

  return (
    <div className="card bg-base-100 border border-base-300 shadow-sm" data-testid="library-tool-card">
      <div className="card-body p-4 gap-2">
        <h3 className="card-title text-base">{tool.name}</h3>
        <div>
          <span className="badge badge-sm badge-outline">{softwareDisplayName(tool.software_type)}</span>
        </div>
        <p className="text-sm text-base-content/70 line-clamp-2 min-h-10">{tool.description}</p>
        <p className="flex items-center gap-1 text-xs text-base-content/60">
          <Clock className="w-3 h-3" />
          Updated {new Date(tool.updated_at).toLocaleDateString()}
        </p>
        <div className="card-actions justify-end mt-2">
          <button type="button" className="btn btn-ghost btn-sm" onClick={view}>
            <Eye className="w-4 h-4" />
            View
          </button>
          {cloned ? (
            <button
              type="button"
              className="btn btn-success btn-sm disabled:bg-success disabled:text-success-content"
              disabled
            >
              <Check className="w-4 h-4" />
              Cloned!
            </button>
          ) : (
            <button type="button" className="btn btn-primary btn-sm" onClick={clone} disabled={cloning}>
              {cloning ? <span className="loading loading-spinner loading-xs" /> : <Download className="w-4 h-4" />}
              {cloning ? "Cloning..." : "Clone"}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

import { softwareDisplayName } from "../../components/softwareNames";
import { formatDate } from "../../lib/dates";
import type { ToolEntry } from "../../lib/types";
import { ToolActionsMenu } from "./ToolActionsMenu";
import { ToolToggleButton } from "./ToolToggleButton";
import { useToolActions, type ToolCallbacks } from "./useToolActions";

interface ToolCardProps extends ToolCallbacks {
  tool: ToolEntry;
  gitStatus: boolean;
}

export function ToolCard({ tool, gitStatus, ...callbacks }: ToolCardProps) {
  const actions = useToolActions(tool, callbacks);
  return (
    <div className="card bg-base-100 border border-base-300 shadow-sm" data-testid="tool-card">
      <div className="card-body p-4 gap-2">
        <div className="flex items-start justify-between gap-2">
          <div className="min-w-0">
            <h3 className="font-bold truncate" title={tool.name}>
              {tool.name}
            </h3>
            <div className="flex flex-wrap gap-1 mt-1">
              <span className="badge badge-sm badge-outline">{softwareDisplayName(tool.softwareType)}</span>
              {gitStatus && <span className="badge badge-sm badge-primary">v{tool.version}</span>}
            </div>
          </div>
          <ToolActionsMenu
            onEdit={actions.handleEdit}
            onDuplicate={actions.handleDuplicate}
            onViewFolder={actions.handleViewFolder}
            onDelete={actions.handleDelete}
          />
        </div>
        <p className="text-sm text-base-content/70 line-clamp-2 min-h-10">
          {tool.description || "No description available"}
        </p>
        <div className="flex items-center justify-between mt-auto">
          <span className="text-xs text-base-content/60">{formatDate(new Date(tool.createdAt))}</span>
          <ToolToggleButton isEnabled={actions.isEnabled} onToggle={actions.handleToggle} />
        </div>
      </div>
    </div>
  );
}

import type { ToolEntry } from "../../lib/types";
import { ToolActionsMenu } from "./ToolActionsMenu";
import { ToolToggleButton } from "./ToolToggleButton";
import { useToolActions, type ToolCallbacks } from "./useToolActions";

interface ToolRowProps extends ToolCallbacks {
  tool: ToolEntry;
  gitStatus: boolean;
}

// The list shows the software's wire name as stored, where the card shows its display name.
export function ToolRow({ tool, gitStatus, ...callbacks }: ToolRowProps) {
  const actions = useToolActions(tool, callbacks);
  return (
    <div
      className="flex items-center gap-3 px-4 py-3 bg-base-100 border border-base-300 rounded-box"
      data-testid="tool-row"
    >
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2 min-w-0">
          <span className="font-semibold truncate" title={tool.name}>
            {tool.name}
          </span>
          <span className="badge badge-sm badge-outline shrink-0">{tool.softwareType}</span>
          {gitStatus && <span className="badge badge-sm badge-primary shrink-0">v{tool.version}</span>}
        </div>
        <p className="text-sm text-base-content/70 truncate">{tool.description || "No description available"}</p>
      </div>
      <ToolToggleButton isEnabled={actions.isEnabled} onToggle={actions.handleToggle} />
      <ToolActionsMenu
        onEdit={actions.handleEdit}
        onDuplicate={actions.handleDuplicate}
        onViewFolder={actions.handleViewFolder}
        onDelete={actions.handleDelete}
      />
    </div>
  );
}

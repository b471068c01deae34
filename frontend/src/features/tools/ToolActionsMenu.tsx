import { Copy, EllipsisVertical, Folder, PenLine, Trash2 } from "lucide-react";

interface ToolActionsMenuProps {
  onEdit: () => void;
  onDuplicate: () => void;
  onViewFolder: () => void;
  onDelete: () => void;
}

export function ToolActionsMenu({ onEdit, onDuplicate, onViewFolder, onDelete }: ToolActionsMenuProps) {
  return (
    <div className="dropdown dropdown-end">
      <div tabIndex={0} role="button" className="btn btn-ghost btn-sm btn-square" aria-label="Tool actions">
        <EllipsisVertical className="w-4 h-4" />
      </div>
      <ul
        tabIndex={0}
        className="dropdown-content menu bg-base-100 rounded-box z-10 w-48 p-2 shadow-lg border border-base-300"
      >
        <li>
          <button type="button" onClick={onEdit}>
            <PenLine className="w-4 h-4" />
            Edit Tool
          </button>
        </li>
        <li>
          <button type="button" onClick={onDuplicate}>
            <Copy className="w-4 h-4" />
            Duplicate Tool
          </button>
        </li>
        <li>
          <button type="button" onClick={onViewFolder}>
            <Folder className="w-4 h-4" />
            View Folder
          </button>
        </li>
        <li>
          <button type="button" onClick={onDelete} className="text-error">
            <Trash2 className="w-4 h-4" />
            Delete
          </button>
        </li>
      </ul>
    </div>
  );
}

import { Copy, EllipsisVertical, Folder, PenLine, Trash2 } from "lucide-react";
import { useState, type FocusEvent } from "react";

interface ToolActionsMenuProps {
  onEdit: () => void;
  onDuplicate: () => void;
  onViewFolder: () => void;
  onDelete: () => void;
}

// A focus-driven drop-down: it opens when the button takes the focus and closes when the focus
// leaves it. The items are only rendered while it is open, so a list of a thousand tools does
// not carry a thousand hidden menus. It is a focus region: an item's dialog closing gives the
// focus back to the menu's button (the item has left the page with the closed menu), not to the
// view's first control, which would scroll a long list back to its top.
export function ToolActionsMenu({ onEdit, onDuplicate, onViewFolder, onDelete }: ToolActionsMenuProps) {
  const [open, setOpen] = useState(false);
  const closeWhenLeft = (e: FocusEvent<HTMLDivElement>) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setOpen(false);
  };
  return (
    <div
      className="dropdown dropdown-end"
      data-focus-region
      onFocus={() => setOpen(true)}
      onBlur={closeWhenLeft}
      // Escape closes the menu the way leaving it does.
      onKeyDown={(e) => {
        if (e.key === "Escape" && open) (document.activeElement as HTMLElement | null)?.blur();
      }}
    >
      <div tabIndex={0} role="button" className="btn btn-ghost btn-sm btn-square" aria-label="Tool actions">
        <EllipsisVertical className="w-4 h-4" />
      </div>
      {open && (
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
      )}
    </div>
  );
}

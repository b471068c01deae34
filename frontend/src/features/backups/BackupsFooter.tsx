import { Save } from "lucide-react";

interface BackupsFooterProps {
  hasTool: boolean;
  hasUnsavedChanges: boolean;
  hasBackups: boolean;
  onCreate: () => void;
}

// The panel's foot: create a backup, or say that there is nothing new to keep or no tool yet.
export function BackupsFooter({ hasTool, hasUnsavedChanges, hasBackups, onCreate }: BackupsFooterProps) {
  return (
    <div className="p-3 border-t border-base-300">
      {hasTool ? (
        !hasUnsavedChanges && hasBackups ? (
          <button type="button" className="btn btn-ghost btn-sm w-full" disabled>
            <Save className="w-4 h-4" />
            All changes saved
          </button>
        ) : (
          <button type="button" className="btn btn-primary btn-sm w-full" onClick={onCreate}>
            <Save className="w-4 h-4" />
            Create Backup
          </button>
        )
      ) : (
        <p className="text-sm text-center text-base-content/75">Generate a tool first to create backups</p>
      )}
    </div>
  );
}

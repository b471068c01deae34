import { Clock, Save, X } from "lucide-react";
import { ErrorDialog } from "../../components/ErrorDialog";
import { useStore } from "../../lib/store";
import { CreateBackupDialog, RestoreBackupDialog } from "./BackupDialogs";
import { BackupsFooter } from "./BackupsFooter";
import { BackupTimeline } from "./BackupTimeline";
import { useBackupActions } from "./useBackupActions";

interface BackupsPanelProps {
  toolId: string;
  onClose: () => void;
}

export function BackupsPanel({ toolId, onClose }: BackupsPanelProps) {
  const toolVersions = useStore((s) => s.toolVersions);
  const hasUnsavedChanges = useStore((s) => s.hasUnsavedChanges);
  const isRollingBack = useStore((s) => s.isRollingBack);
  const currentTool = useStore((s) => s.currentTool);
  const {
    backups,
    enabling,
    createOpen,
    setCreateOpen,
    message,
    setMessage,
    restoreTarget,
    setRestoreTarget,
    errorText,
    setErrorText,
    enable,
    create,
    restore,
  } = useBackupActions(toolId);

  const hasBackups = toolVersions.length > 0;

  // A dialog of the panel that closes gives the focus back here, to the newest backup where its
  // opener cannot take it (after Create Backup, "All changes saved" stands there, disabled).
  return (
    <div className="h-full flex flex-col bg-base-100" data-testid="backups-panel" data-focus-region>
      <div className="flex items-center gap-2 px-4 py-3 border-b border-base-300">
        <Clock className="w-4 h-4" />
        <h2 className="font-semibold flex-1">Backups</h2>
        <button
          type="button"
          className="btn btn-ghost btn-sm btn-square tooltip tooltip-left"
          data-tip="Close Backups"
          aria-label="Close Backups"
          onClick={onClose}
        >
          <X className="w-4 h-4" />
        </button>
      </div>

      <div className="flex-1 overflow-y-auto relative">
        {backups === "pending" && (
          <div className="flex justify-center py-10">
            <span className="loading loading-spinner" />
          </div>
        )}

        {backups === "off" && (
          <div className="flex flex-col items-center text-center gap-3 px-4 py-10">
            <Clock className="w-12 h-12 text-base-content/40" />
            <h3 className="font-semibold">Enable Version Backups</h3>
            <p className="text-sm text-base-content/70">
              Save different versions of your tool and restore them if needed.
            </p>
            <button type="button" className="btn btn-primary btn-sm" onClick={enable} disabled={enabling}>
              {enabling ? <span className="loading loading-spinner loading-xs" /> : <Clock className="w-4 h-4" />}
              {enabling ? "Setting up..." : "Enable Backups"}
            </button>
          </div>
        )}

        {backups === "on" && isRollingBack && (
          <div className="absolute inset-0 z-10 flex flex-col items-center justify-center gap-2 bg-base-100/80">
            <span className="loading loading-spinner" />
            <p className="font-semibold">Restoring...</p>
            <p className="text-sm text-base-content/70">Please wait</p>
          </div>
        )}

        {backups === "on" && !hasBackups && (
          <div className="flex flex-col items-center text-center gap-2 px-4 py-10">
            <Save className="w-10 h-10 text-base-content/40" />
            <h3 className="font-semibold">No Backups Yet</h3>
            <p className="text-sm text-base-content/70">Create your first backup to start tracking changes</p>
            <ul className="text-sm text-base-content/70 list-disc list-inside text-left mt-2">
              <li>Restore earlier versions</li>
              <li>Experiment safely</li>
              <li>Track your progress</li>
            </ul>
          </div>
        )}

        {backups === "on" && hasBackups && (
          <BackupTimeline
            versions={toolVersions}
            hasUnsavedChanges={hasUnsavedChanges}
            isRollingBack={isRollingBack}
            onRestore={setRestoreTarget}
          />
        )}
      </div>

      {backups === "on" && (
        <BackupsFooter
          hasTool={Boolean(currentTool)}
          hasUnsavedChanges={hasUnsavedChanges}
          hasBackups={hasBackups}
          onCreate={() => setCreateOpen(true)}
        />
      )}

      <RestoreBackupDialog target={restoreTarget} onCancel={() => setRestoreTarget(null)} onRestore={restore} />
      <CreateBackupDialog
        open={createOpen}
        message={message}
        onMessage={setMessage}
        onClose={() => setCreateOpen(false)}
        onCancel={() => {
          setCreateOpen(false);
          setMessage("");
        }}
        onCreate={create}
      />
      <ErrorDialog text={errorText} onClose={() => setErrorText(null)} />
    </div>
  );
}

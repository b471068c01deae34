import { RotateCcw } from "lucide-react";
import type { ToolVersion } from "../../lib/types";
import { backupTime } from "./backupTexts";
import type { RestoreTarget } from "./useBackupActions";

interface BackupTimelineProps {
  versions: ToolVersion[];
  hasUnsavedChanges: boolean;
  isRollingBack: boolean;
  onRestore: (target: RestoreTarget) => void;
}

// The tool's backups, newest first, on a line; each row restores its backup.
export function BackupTimeline({ versions, hasUnsavedChanges, isRollingBack, onRestore }: BackupTimelineProps) {
  return (
    <ol className="relative px-4 py-4" data-testid="backup-timeline">
      <span className="absolute left-[1.4rem] top-6 bottom-6 w-px bg-base-300" aria-hidden />
      {versions.map((version, index) => (
        <BackupRow
          key={version.commitHash || index}
          version={version}
          latest={index === 0}
          hasUnsavedChanges={hasUnsavedChanges}
          isRollingBack={isRollingBack}
          onRestore={onRestore}
        />
      ))}
    </ol>
  );
}

interface BackupRowProps {
  version: ToolVersion;
  latest: boolean;
  hasUnsavedChanges: boolean;
  isRollingBack: boolean;
  onRestore: (target: RestoreTarget) => void;
}

function BackupRow({ version, latest, hasUnsavedChanges, isRollingBack, onRestore }: BackupRowProps) {
  const labelled = latest && hasUnsavedChanges;
  return (
    <li className="relative flex gap-3 pb-3" data-testid="backup">
      <span
        className={`relative z-[1] mt-3 w-3 h-3 shrink-0 rounded-full border-2 border-base-100 ${latest ? "bg-primary" : "bg-base-300"}`}
        aria-hidden
      />
      <div
        className={`flex-1 min-w-0 rounded-box border p-2 flex items-start gap-2 ${latest ? "border-primary/40 bg-primary/10" : "border-base-300"}`}
      >
        <div className="flex-1 min-w-0">
          {latest && !hasUnsavedChanges && <span className="badge badge-primary badge-xs mb-1">Latest</span>}
          <p className="text-sm font-medium break-words">{version.message}</p>
          <p className="text-xs text-base-content/75">{backupTime(version.timestamp)}</p>
        </div>
        <button
          type="button"
          className={`btn btn-xs tooltip tooltip-left ${latest ? "btn-primary" : "btn-ghost"} ${labelled ? "" : "btn-square"}`}
          data-tip="Restore this version"
          aria-label="Restore this version"
          data-autofocus={latest || undefined}
          disabled={isRollingBack || !version.commitHash}
          onClick={() =>
            onRestore({
              commitHash: version.commitHash,
              versionNumber: version.versionNumber,
              message: version.message,
            })
          }
        >
          {isRollingBack ? <span className="loading loading-spinner loading-xs" /> : <RotateCcw className="w-3 h-3" />}
          {labelled && "Restore"}
        </button>
      </div>
    </li>
  );
}

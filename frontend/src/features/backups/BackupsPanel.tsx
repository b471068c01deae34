import { AlertCircle, AlertTriangle, Clock, RotateCcw, Save, X } from "lucide-react";
import { useEffect, useState } from "react";
import { Modal } from "../../components/Modal";
import { useStore } from "../../lib/store";
import { backupTime, failureText } from "./backupTexts";

type BackupsState = "pending" | "off" | "on";

interface RestoreTarget {
  commitHash: string;
  versionNumber: number;
  message: string;
}

interface BackupsPanelProps {
  toolId: string;
  onClose: () => void;
}

export function BackupsPanel({ toolId, onClose }: BackupsPanelProps) {
  const toolVersions = useStore((s) => s.toolVersions);
  const hasUnsavedChanges = useStore((s) => s.hasUnsavedChanges);
  const isRollingBack = useStore((s) => s.isRollingBack);
  const currentTool = useStore((s) => s.currentTool);
  const activeWorkspaceId = useStore((s) => s.activeWorkspaceId);
  const checkGitInitialized = useStore((s) => s.checkGitInitialized);
  const initGitRepository = useStore((s) => s.initGitRepository);
  const getToolVersions = useStore((s) => s.getToolVersions);
  const saveToolVersion = useStore((s) => s.saveToolVersion);
  const rollbackToVersion = useStore((s) => s.rollbackToVersion);
  const checkUnsavedChanges = useStore((s) => s.checkUnsavedChanges);

  const [backups, setBackups] = useState<BackupsState>("pending");
  const [enabling, setEnabling] = useState(false);
  const [createOpen, setCreateOpen] = useState(false);
  const [message, setMessage] = useState("");
  const [restoreTarget, setRestoreTarget] = useState<RestoreTarget | null>(null);
  const [errorText, setErrorText] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    (async () => {
      try {
        const on = await checkGitInitialized(toolId);
        if (!current) return;
        setBackups(on ? "on" : "off");
        if (on) await getToolVersions(toolId);
      } catch (error) {
        console.error("Error checking git status:", error);
        if (current) setBackups("off");
      }
    })();
    return () => {
      current = false;
    };
  }, [toolId, checkGitInitialized, getToolVersions]);

  useEffect(() => {
    if (activeWorkspaceId) void checkUnsavedChanges(activeWorkspaceId);
  }, [activeWorkspaceId, checkUnsavedChanges]);

  const enable = async () => {
    setEnabling(true);
    try {
      await initGitRepository(toolId);
      setBackups("on");
      await getToolVersions(toolId);
    } catch (error) {
      console.error("Error initializing git:", error);
      setErrorText(failureText(error, "Failed to initialize version control"));
    } finally {
      setEnabling(false);
    }
  };

  const create = async () => {
    if (!toolId || message.trim() === "") {
      setErrorText("Cannot save version: No tool selected or message is empty");
      return;
    }
    try {
      await saveToolVersion(toolId, toolId, message);
      setMessage("");
      setCreateOpen(false);
      await checkUnsavedChanges(toolId);
    } catch (error) {
      console.error("Failed to save version:", error);
      setCreateOpen(false);
      setErrorText(failureText(error, "Failed to save version. Please ensure the tool is saved and has changes."));
    }
  };

  const restore = async () => {
    const target = restoreTarget;
    if (!toolId) {
      setRestoreTarget(null);
      setErrorText("Cannot rollback: No tool selected");
      return;
    }
    if (!target) return;
    try {
      await rollbackToVersion(toolId, target.commitHash);
      await getToolVersions(toolId);
      setRestoreTarget(null);
    } catch (error) {
      console.error("Failed to rollback:", error);
      setRestoreTarget(null);
      setErrorText(`Failed to rollback: ${error}`);
    }
  };

  const hasBackups = toolVersions.length > 0;

  return (
    <div className="h-full flex flex-col bg-base-100" data-testid="backups-panel">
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
          <ol className="relative px-4 py-4" data-testid="backup-timeline">
            <span className="absolute left-[1.4rem] top-6 bottom-6 w-px bg-base-300" aria-hidden />
            {toolVersions.map((version, index) => {
              const latest = index === 0;
              const labelled = latest && hasUnsavedChanges;
              return (
                <li key={version.commitHash || index} className="relative flex gap-3 pb-3" data-testid="backup">
                  <span
                    className={`relative z-[1] mt-3 w-3 h-3 shrink-0 rounded-full border-2 border-base-100 ${latest ? "bg-primary" : "bg-base-300"}`}
                    aria-hidden
                  />
                  <div
                    className={`flex-1 min-w-0 rounded-box border p-2 flex items-start gap-2 ${latest ? "border-primary/40 bg-primary/10" : "border-base-300"}`}
                  >
                    <div className="flex-1 min-w-0">
                      {latest && !hasUnsavedChanges && (
                        <span className="badge badge-primary badge-xs mb-1">Latest</span>
                      )}
                      <p className="text-sm font-medium break-words">{version.message}</p>
                      <p className="text-xs text-base-content/75">{backupTime(version.timestamp)}</p>
                    </div>
                    <button
                      type="button"
                      className={`btn btn-xs tooltip tooltip-left ${latest ? "btn-primary" : "btn-ghost"} ${labelled ? "" : "btn-square"}`}
                      data-tip="Restore this version"
                      aria-label="Restore this version"
                      disabled={isRollingBack || !version.commitHash}
                      onClick={() =>
                        setRestoreTarget({
                          commitHash: version.commitHash,
                          versionNumber: version.versionNumber,
                          message: version.message,
                        })
                      }
                    >
                      {isRollingBack ? (
                        <span className="loading loading-spinner loading-xs" />
                      ) : (
                        <RotateCcw className="w-3 h-3" />
                      )}
                      {labelled && "Restore"}
                    </button>
                  </div>
                </li>
              );
            })}
          </ol>
        )}
      </div>

      {backups === "on" && (
        <div className="p-3 border-t border-base-300">
          {currentTool ? (
            !hasUnsavedChanges && hasBackups ? (
              <button type="button" className="btn btn-ghost btn-sm w-full" disabled>
                <Save className="w-4 h-4" />
                All changes saved
              </button>
            ) : (
              <button type="button" className="btn btn-primary btn-sm w-full" onClick={() => setCreateOpen(true)}>
                <Save className="w-4 h-4" />
                Create Backup
              </button>
            )
          ) : (
            <p className="text-sm text-center text-base-content/75">Generate a tool first to create backups</p>
          )}
        </div>
      )}

      <Modal
        open={restoreTarget !== null}
        title="Restore Backup"
        onClose={() => setRestoreTarget(null)}
        actions={
          <>
            <button type="button" className="btn btn-ghost" onClick={() => setRestoreTarget(null)}>
              Cancel
            </button>
            <button type="button" className="btn btn-error" onClick={restore}>
              Restore
            </button>
          </>
        }
      >
        <div role="alert" className="alert alert-warning alert-soft mt-3 items-start">
          <AlertTriangle className="w-5 h-5 shrink-0" />
          <div className="text-sm">
            <p>Are you sure you want to restore &quot;{restoreTarget?.message}&quot;?</p>
            <p className="mt-2">This action will:</p>
            <ul className="list-disc list-inside">
              <li>Restore the tool to its state at that backup</li>
              <li>Discard any changes made after this backup</li>
              <li>Clear all chat messages</li>
            </ul>
          </div>
        </div>
      </Modal>

      <Modal
        open={createOpen}
        title="Create Backup"
        onClose={() => setCreateOpen(false)}
        actions={
          <>
            <button
              type="button"
              className="btn btn-ghost"
              onClick={() => {
                setCreateOpen(false);
                setMessage("");
              }}
            >
              Cancel
            </button>
            <button type="button" className="btn btn-primary" onClick={create} disabled={message.trim() === ""}>
              Create backup
            </button>
          </>
        }
      >
        <label className="block mt-3">
          <span className="text-sm">What changed?</span>
          <textarea
            className="textarea w-full mt-1 resize-none"
            rows={4}
            autoFocus
            placeholder="Describe what you changed or improved..."
            value={message}
            onChange={(e) => setMessage(e.target.value)}
          />
        </label>
      </Modal>

      <Modal
        open={errorText !== null}
        title={
          <>
            <AlertCircle className="w-6 h-6 text-error" />
            Error
          </>
        }
        onClose={() => setErrorText(null)}
        actions={
          <button type="button" className="btn btn-primary" onClick={() => setErrorText(null)}>
            OK
          </button>
        }
      >
        <p className="py-4 whitespace-pre-wrap break-words">{errorText}</p>
      </Modal>
    </div>
  );
}

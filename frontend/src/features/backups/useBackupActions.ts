import { useEffect, useState } from "react";
import { useStore } from "../../lib/store";
import { failureText } from "./backupTexts";

export type BackupsState = "pending" | "off" | "on";

export interface RestoreTarget {
  commitHash: string;
  versionNumber: number;
  message: string;
}

// What the backups panel does: finds out whether the tool keeps backups, turns them on, creates
// one and restores one, and holds the dialogs' state and the error to show.
export function useBackupActions(toolId: string) {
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

  return {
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
  };
}

import { invoke } from "../bridge";
import type { ToolEntry, ToolVersion } from "../types";
import { rethrow, type SliceCreator } from "./slice";

// A tool's saved versions: the backups panel, the unsaved-change flag, saving a version and
// rolling the folder back to one.

export interface VersionsData {
  showBackupHistory: boolean;
  toolVersions: ToolVersion[];
  hasUnsavedChanges: boolean;
  isRollingBack: boolean;
}

export interface VersionsActions {
  setShowBackupHistory(show: boolean): void;
  toggleBackupHistory(): void;
  saveToolVersion(workspaceId: string, toolId: string, message: string): Promise<string>;
  getToolVersions(toolId: string): Promise<void>;
  rollbackToVersion(workspaceId: string, commitHash: string): Promise<void>;
  checkUnsavedChanges(workspaceId: string): Promise<void>;
  checkGitInitialized(toolId: string): Promise<boolean>;
  initGitRepository(toolId: string): Promise<void>;
}

export type VersionsSlice = VersionsData & VersionsActions;

export const initialVersionsData: VersionsData = {
  showBackupHistory: false,
  toolVersions: [],
  hasUnsavedChanges: false,
  isRollingBack: false,
};

export const createVersionsSlice: SliceCreator<VersionsSlice> = (set, get) => ({
  ...initialVersionsData,

  setShowBackupHistory: (showBackupHistory) => set({ showBackupHistory }),
  toggleBackupHistory: () => set((s) => ({ showBackupHistory: !s.showBackupHistory })),

  saveToolVersion: async (workspaceId, toolId, message) => {
    const hash = await invoke("save_tool_version", { workspaceId, toolId, message }).catch(
      rethrow("Failed to save tool version:"),
    );
    await get().getToolVersions(toolId);
    set({ hasUnsavedChanges: false });
    return hash;
  },

  getToolVersions: async (toolId) => {
    try {
      set({ toolVersions: await invoke("get_tool_versions", { toolId }) });
    } catch (error) {
      console.error("Failed to get tool versions:", error);
    }
  },

  rollbackToVersion: async (workspaceId, commitHash) => {
    set({ isRollingBack: true });
    const remembered = get().currentTool;
    try {
      await invoke("rollback_to_version", { workspaceId, commitHash });
      get().clearMessages();
      const entry = get().savedTools.find((t) => t.workspaceId === workspaceId);
      if (!entry) {
        await get().loadAllTools();
      } else {
        const isOpen = remembered?.id === entry.id;
        try {
          const file = await invoke("read_workspace_tool", {
            workspaceId,
            softwareType: entry.softwareType,
          });
          const reloaded: ToolEntry = {
            ...entry,
            code: file.code,
            name: file.name,
            description: file.description || entry.description,
          };
          if (isOpen) set({ currentTool: reloaded });
          await get().saveTool(workspaceId, reloaded);
          await get().loadAllTools();
        } catch (error) {
          console.error("Failed to reload tool after rollback:", error);
          await get().loadAllTools();
          if (isOpen) set({ currentTool: entry });
        }
      }
      set({ hasUnsavedChanges: false, isRollingBack: false });
      await get().checkUnsavedChanges(workspaceId);
    } catch (error) {
      console.error("Failed to rollback to version:", error);
      set({ isRollingBack: false });
      throw error;
    }
  },

  checkUnsavedChanges: async (workspaceId) => {
    try {
      const changed = await invoke("has_unsaved_changes", { workspaceId });
      // The flag is the open tool's; another tool may have been opened meanwhile.
      if (get().activeWorkspaceId === workspaceId) set({ hasUnsavedChanges: changed });
    } catch (error) {
      console.error("Failed to check unsaved changes:", error);
    }
  },

  checkGitInitialized: async (toolId) => {
    try {
      return await invoke("check_git_initialized", { toolId });
    } catch (error) {
      console.error("Failed to check git status:", error);
      return false;
    }
  },

  initGitRepository: async (toolId) => {
    await invoke("init_git_repository", { toolId }).catch(rethrow("Failed to initialize git repository:"));
  },
});

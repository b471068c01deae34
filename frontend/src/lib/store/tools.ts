import { invoke } from "../bridge";
import type { UpdateToolRequest } from "../commands";
import { toolMetadataService } from "../toolMetadataService";
import type { GeneratedTool, SoftwareType, ToolEntry } from "../types";
import { rethrow, type SliceCreator } from "./slice";

// The saved tools: their folders, the list as last loaded, and the changes made from the list.

export interface ToolsData {
  savedTools: ToolEntry[];
  // The list was asked for while the page started, for the first screen to show: the view
  // that shows it takes that answer instead of asking again (`takeToolsAskedAhead`).
  toolsAskedAhead: boolean;
}

export interface ToolsActions {
  createToolWorkspace(softwareType: SoftwareType): Promise<string>;
  getWorkspacePath(workspaceId: string): Promise<string>;
  // The newest load's answer is the one kept: an older one that answers later is dropped.
  loadAllTools(): Promise<void>;
  askToolsAhead(): void;
  // True once after askToolsAhead (and false from then on): the caller need not load again.
  takeToolsAskedAhead(): boolean;
  saveTool(workspaceId: string, tool: GeneratedTool | ToolEntry): Promise<string>;
  toggleToolEnabled(toolId: string): Promise<void>;
  deleteTool(workspaceId: string, toolId: string): Promise<void>;
  updateToolInfo(toolId: string, name: string, description: string): Promise<void>;
  duplicateTool(sourceToolId: string): Promise<string>;
}

export type ToolsSlice = ToolsData & ToolsActions;

export const initialToolsData: ToolsData = {
  savedTools: [],
  toolsAskedAhead: false,
};

export const createToolsSlice: SliceCreator<ToolsSlice> = (set, get) => {
  // Counts the loads asked for in this window's store, so that only the newest sets the list.
  let loadsAsked = 0;
  return {
    ...initialToolsData,

    createToolWorkspace: async (softwareType) => {
      const workspace = await invoke("create_tool_workspace", { softwareType }).catch(
        rethrow("Failed to create tool workspace:"),
      );
      set({ activeWorkspaceId: workspace.id });
      return workspace.id;
    },

    getWorkspacePath: (workspaceId) =>
      invoke("get_workspace_path", { workspaceId }).catch(rethrow("Failed to get workspace path:")),

    loadAllTools: async () => {
      const load = ++loadsAsked;
      // A later load supersedes the one asked for ahead of the view.
      if (get().toolsAskedAhead) set({ toolsAskedAhead: false });
      try {
        const pairs = await invoke("load_all_tools", {});
        if (load !== loadsAsked) return;
        set({ savedTools: pairs.map(([folderId, tool]) => ({ ...tool, workspaceId: folderId })) });
      } catch (error) {
        console.error("Failed to load all tools:", error);
      }
    },

    askToolsAhead: () => {
      void get().loadAllTools();
      set({ toolsAskedAhead: true });
    },

    takeToolsAskedAhead: () => {
      const asked = get().toolsAskedAhead;
      if (asked) set({ toolsAskedAhead: false });
      return asked;
    },

    saveTool: async (workspaceId, tool) => {
      const path = await invoke("save_tool", { workspaceId, tool }).catch(rethrow("Failed to save tool:"));
      await get().loadAllTools();
      // The unsaved-change flag is the open tool's: saving another tool (a run that ended for
      // it while this one is open) leaves it alone.
      if (get().activeWorkspaceId === workspaceId) await get().checkUnsavedChanges(workspaceId);
      return path;
    },

    // Rejects when the flag could not be stored, so that the switch the user sees goes back to
    // what the store file says.
    toggleToolEnabled: async (toolId) => {
      await toolMetadataService.toggleToolEnabled(toolId).catch(rethrow("Failed to toggle tool enabled state:"));
      set((s) => ({
        savedTools: s.savedTools.map((t) => (t.id === toolId ? { ...t, enabled: !(t.enabled ?? true) } : t)),
      }));
    },

    deleteTool: async (_workspaceId, toolId) => {
      const tool = get().savedTools.find((t) => t.id === toolId);
      if (!tool) return;
      await toolMetadataService.deleteTool(toolId, tool.softwareType).catch(rethrow("Failed to delete tool:"));
      set((s) => ({
        savedTools: s.savedTools.filter((t) => t.id !== toolId),
        currentTool: s.currentTool?.id === toolId ? null : s.currentTool,
      }));
    },

    updateToolInfo: async (toolId, name, description) => {
      try {
        const tool = get().savedTools.find((t) => t.id === toolId) ?? get().currentTool;
        if (!tool) throw new Error("Tool not found");
        // An empty text is left out, so the back-end keeps the old value.
        const request: UpdateToolRequest = { tool_id: toolId, software_type: tool.softwareType };
        if (name) request.name = name;
        if (description) request.description = description;
        await invoke("update_tool_metadata", { request });
        const patch = (t: ToolEntry): ToolEntry => ({
          ...t,
          name: name || t.name,
          description: description || t.description,
        });
        set((s) => ({
          savedTools: s.savedTools.map((t) => (t.id === toolId ? patch(t) : t)),
          currentTool: s.currentTool?.id === toolId ? patch(s.currentTool) : s.currentTool,
        }));
      } catch (error) {
        console.error("Failed to update tool info:", error);
        throw error;
      }
    },

    duplicateTool: async (sourceToolId) => {
      const id = await invoke("duplicate_tool", { sourceToolId }).catch(rethrow("Failed to duplicate tool:"));
      await get().loadAllTools();
      return id;
    },
  };
};

import { invoke } from "./bridge";
import { persistedStore, type PersistedStoreWrapper } from "./persistedStore";
import type { SoftwareType } from "./types";

export class ToolMetadataService {
  constructor(private readonly store: PersistedStoreWrapper) {}

  // Removes the tool's folder, then its enabled flag and its remembered Claude Code session.
  // A failed step stops the rest, so nothing is forgotten about a tool that still exists.
  async deleteTool(toolId: string, softwareType: SoftwareType): Promise<void> {
    try {
      await invoke("delete_tool_metadata", { softwareType, toolId });
      await this.store.deleteToolState(toolId);
      await this.store.deleteClaudeSession(toolId);
    } catch (error) {
      console.error("Failed to delete tool:", error);
      throw error;
    }
  }

  // Flips the stored flag (a tool without an entry counts as enabled) and answers the new one.
  async toggleToolEnabled(toolId: string): Promise<boolean> {
    const stored = (await this.store.getToolState(toolId))?.isEnabled ?? true;
    await this.store.setToolEnabled(toolId, !stored);
    return !stored;
  }
}

export const toolMetadataService = new ToolMetadataService(persistedStore);

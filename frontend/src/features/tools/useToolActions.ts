import { useState } from "react";
import { folderErrorText } from "../../components/ErrorDialog";
import { showFolder } from "../../lib/api";
import { useStore } from "../../lib/store";
import type { ToolEntry } from "../../lib/types";
import { isToolEnabled } from "./shownTools";

// A focus-driven drop-down closes when nothing inside it has the focus any more.
function dropFocus() {
  const active = document.activeElement;
  if (active instanceof HTMLElement) active.blur();
}

export interface ToolCallbacks {
  onDeleteClick: (tool: ToolEntry) => void;
  // Why the tool's folder could not be shown, for the view's error dialog.
  onFolderError: (text: string) => void;
}

export function useToolActions(tool: ToolEntry, { onDeleteClick, onFolderError }: ToolCallbacks) {
  const [isEnabled, setIsEnabled] = useState(() => isToolEnabled(tool));
  const toggleToolEnabled = useStore((s) => s.toggleToolEnabled);
  const startToolEdit = useStore((s) => s.startToolEdit);
  const getWorkspacePath = useStore((s) => s.getWorkspacePath);
  const duplicateTool = useStore((s) => s.duplicateTool);

  const handleToggle = async () => {
    const before = isEnabled;
    setIsEnabled(!before);
    try {
      await toggleToolEnabled(tool.id);
    } catch (error) {
      setIsEnabled(before);
      console.error("Failed to toggle tool enabled state:", error);
    }
  };

  const handleDelete = () => onDeleteClick(tool);

  const handleEdit = () => startToolEdit(tool);

  const handleViewFolder = async () => {
    dropFocus();
    if (!tool.workspaceId) return;
    let path: string | null = null;
    try {
      path = await getWorkspacePath(tool.workspaceId);
      await showFolder(path);
    } catch (error) {
      console.error("Failed to open folder:", error);
      onFolderError(folderErrorText(error, path));
    }
  };

  const handleDuplicate = async () => {
    dropFocus();
    try {
      await duplicateTool(tool.id);
    } catch (error) {
      console.error("Failed to duplicate tool:", error);
    }
  };

  return { isEnabled, handleToggle, handleDelete, handleEdit, handleViewFolder, handleDuplicate };
}

import { useState } from "react";
import { showFolder } from "../../lib/api";
import { useStore } from "../../lib/store";
import type { ToolEntry } from "../../lib/types";
import { isToolEnabled } from "./shownTools";

// A focus-driven drop-down closes when nothing inside it has the focus any more.
function dropFocus() {
  const active = document.activeElement;
  if (active instanceof HTMLElement) active.blur();
}

export function useToolActions(tool: ToolEntry, onDeleteClick: (tool: ToolEntry) => void) {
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
    try {
      const path = await getWorkspacePath(tool.workspaceId);
      await showFolder(path);
    } catch (error) {
      console.error("Failed to open folder:", error);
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

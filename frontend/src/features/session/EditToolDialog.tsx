import { useState } from "react";
import { Modal } from "../../components/Modal";
import { useStore } from "../../lib/store";
import type { ToolEntry } from "../../lib/types";

// Renames a tool and changes its description. An emptied description is not sent (the
// back-end keeps the old one), so only real changes go out.
export function EditToolDialog({ tool, onClose }: { tool: ToolEntry; onClose: () => void }) {
  const updateToolInfo = useStore((s) => s.updateToolInfo);
  const [name, setName] = useState(tool.name);
  const [description, setDescription] = useState(tool.description ?? "");
  const [saving, setSaving] = useState(false);

  const save = async () => {
    const newName = name.trim();
    const newDescription = description.trim();
    setSaving(true);
    try {
      await updateToolInfo(
        tool.id,
        newName !== tool.name ? newName : "",
        newDescription !== (tool.description ?? "") ? newDescription : "",
      );
      onClose();
    } catch (error) {
      console.error("Failed to update tool info:", error);
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal
      open
      title="Edit Tool"
      onClose={onClose}
      actions={
        <>
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="btn btn-primary"
            disabled={name.trim() === "" || saving}
            onClick={() => void save()}
          >
            Save
          </button>
        </>
      }
    >
      <div className="mt-4 space-y-3">
        <label className="form-control w-full block">
          <span className="label-text block mb-1">Tool Name</span>
          <input
            className="input input-bordered w-full"
            placeholder="Enter tool name"
            value={name}
            onChange={(e) => setName(e.target.value)}
            aria-label="Tool Name"
          />
        </label>
        <label className="form-control w-full block">
          <span className="label-text block mb-1">Description</span>
          <textarea
            className="textarea textarea-bordered w-full"
            placeholder="Enter tool description (optional)"
            rows={3}
            value={description}
            onChange={(e) => setDescription(e.target.value)}
            aria-label="Description"
          />
        </label>
      </div>
    </Modal>
  );
}

import { AlertTriangle } from "lucide-react";
import { Isolated } from "../../components/Isolated";
import { Modal } from "../../components/Modal";
import type { RestoreTarget } from "./useBackupActions";

interface RestoreBackupDialogProps {
  target: RestoreTarget | null;
  onCancel: () => void;
  onRestore: () => void;
}

// Asks before a restore; shown while a backup is picked.
export function RestoreBackupDialog({ target, onCancel, onRestore }: RestoreBackupDialogProps) {
  return (
    <Modal
      open={target !== null}
      title="Restore Backup"
      onClose={onCancel}
      actions={
        <>
          <button type="button" className="btn btn-ghost" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="btn btn-error" onClick={onRestore}>
            Restore
          </button>
        </>
      }
    >
      <div role="alert" className="alert alert-warning alert-soft mt-3 items-start">
        <AlertTriangle className="w-5 h-5 shrink-0" />
        <div className="text-sm">
          <p>
            Are you sure you want to restore &quot;
            <Isolated value={target?.message ?? ""} />
            &quot;?
          </p>
          <p className="mt-2">This action will:</p>
          <ul className="list-disc list-inside">
            <li>Restore the tool to its state at that backup</li>
            <li>Discard any changes made after this backup</li>
            <li>Clear all chat messages</li>
          </ul>
        </div>
      </div>
    </Modal>
  );
}

interface CreateBackupDialogProps {
  open: boolean;
  message: string;
  onMessage: (message: string) => void;
  onClose: () => void;
  onCancel: () => void;
  onCreate: () => void;
}

// Takes the new backup's description.
export function CreateBackupDialog({ open, message, onMessage, onClose, onCancel, onCreate }: CreateBackupDialogProps) {
  return (
    <Modal
      open={open}
      title="Create Backup"
      onClose={onClose}
      actions={
        <>
          <button type="button" className="btn btn-ghost" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="btn btn-primary" onClick={onCreate} disabled={message.trim() === ""}>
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
          onChange={(e) => onMessage(e.target.value)}
        />
      </label>
    </Modal>
  );
}

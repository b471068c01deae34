import { AlertCircle } from "lucide-react";
import { errorText } from "../lib/bridge";
import { Modal } from "./Modal";

// Shows why an action failed; open while there is a text.
export function ErrorDialog({ text, onClose }: { text: string | null; onClose: () => void }) {
  return (
    <Modal
      open={text !== null}
      title={
        <>
          <AlertCircle className="w-6 h-6 text-error" />
          Error
        </>
      }
      onClose={onClose}
      actions={
        <button type="button" className="btn btn-primary" onClick={onClose}>
          OK
        </button>
      }
    >
      <p className="py-4 whitespace-pre-wrap break-words">{text}</p>
    </Modal>
  );
}

// Why a tool's folder could not be shown, with the folder's path (when it was found), so the
// user can go there another way.
export function folderErrorText(error: unknown, path: string | null): string {
  const reason = errorText(error);
  return path === null ? reason : `${reason}\n\nThe tool's files are in this folder:\n${path}`;
}

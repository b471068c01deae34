import { ChevronLeft, Clock, Folder, PenLine } from "lucide-react";
import { SoftwareLogo } from "../../components/SoftwareLogo";
import type { AuthMode, SoftwareType } from "../../lib/types";

interface SessionHeaderProps {
  software: SoftwareType;
  title: string;
  authMode: AuthMode;
  // A saved tool can be renamed and its folder opened.
  hasTool: boolean;
  // A new tool without a folder yet may go back to the software picker.
  canChangeSoftware: boolean;
  showBackupHistory: boolean;
  onEdit: () => void;
  onOpenFolder: () => void;
  onChangeSoftware: () => void;
  onShowBackups: () => void;
}

// The session view's title row: the tool, its actions and the way to its backups.
export function SessionHeader({
  software,
  title,
  authMode,
  hasTool,
  canChangeSoftware,
  showBackupHistory,
  onEdit,
  onOpenFolder,
  onChangeSoftware,
  onShowBackups,
}: SessionHeaderProps) {
  return (
    <header className="flex items-center gap-2 px-4 py-2 border-b border-base-300 bg-base-100">
      <SoftwareLogo software={software} size={28} />
      <h2 className="font-semibold truncate" data-testid="tool-title">
        {title}
      </h2>
      {authMode === "byok" && (
        <span className="badge badge-warning badge-sm" data-testid="byok-badge">
          BYOK
        </span>
      )}
      {hasTool && (
        <>
          <button
            type="button"
            className="btn btn-ghost btn-xs btn-square"
            title="Edit tool name and description"
            aria-label="Edit tool name and description"
            onClick={onEdit}
          >
            <PenLine className="w-4 h-4" />
          </button>
          <button
            type="button"
            className="btn btn-ghost btn-xs btn-square"
            title="Open folder"
            aria-label="Open folder"
            onClick={onOpenFolder}
          >
            <Folder className="w-4 h-4" />
          </button>
        </>
      )}
      {canChangeSoftware && (
        <button type="button" className="btn btn-ghost btn-xs" onClick={onChangeSoftware}>
          Change
        </button>
      )}
      {!showBackupHistory && (
        <button
          type="button"
          className="btn btn-ghost btn-sm ml-auto"
          title="Show Backup History"
          onClick={onShowBackups}
          data-testid="backups-button"
        >
          <Clock className="w-4 h-4" />
          <span className="hidden sm:inline">Backups</span>
          <ChevronLeft className="w-4 h-4" />
        </button>
      )}
    </header>
  );
}

import { BackupsPanel } from "../features/backups/BackupsPanel";
import { MessageList } from "../features/chat/MessageList";
import { GenerateView } from "../features/session/GenerateView";
import { useStore } from "../lib/store";

// The "generate" view: the session view with the backups panel sliding in at its right.
// Features never import each other, so the two are put side by side here, and the chat
// column goes into the session view from here. The panel exists only while it is open for
// an active tool, so its local state starts afresh each time.
export function SessionLayout() {
  const showBackupHistory = useStore((s) => s.showBackupHistory);
  const toggleBackupHistory = useStore((s) => s.toggleBackupHistory);
  const activeWorkspaceId = useStore((s) => s.activeWorkspaceId);
  const open = showBackupHistory && !!activeWorkspaceId;
  const viewProps = { showBackupHistory, toggleBackupHistory };

  return (
    <div className="flex flex-1 min-h-0 w-full overflow-hidden">
      <div className="flex-1 min-w-0 flex flex-col">
        <GenerateView {...viewProps} ChatView={MessageList} />
      </div>
      {/* Only the slide is animated: with every property, a change of theme faded the panel's
          text for as long as the slide lasts while the rest of the window switched at once. */}
      <div
        className={`shrink-0 overflow-hidden transition-[width,opacity] duration-300 ease-in-out ${open ? "w-72 opacity-100" : "w-0 opacity-0"}`}
        data-testid="backups-container"
      >
        {open && (
          <div className="h-full w-72 border-l border-base-300">
            <BackupsPanel toolId={activeWorkspaceId} onClose={toggleBackupHistory} />
          </div>
        )}
      </div>
    </div>
  );
}

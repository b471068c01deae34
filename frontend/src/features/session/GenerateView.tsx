import { useEffect, useState, type ComponentType } from "react";
import { ErrorDialog, folderErrorText } from "../../components/ErrorDialog";
import { softwareDisplayName } from "../../components/softwareNames";
import { showFolder } from "../../lib/api";
import { errorText } from "../../lib/bridge";
import { isolatedText, nameInNotice } from "../../lib/noticeText";
import { pageLogger } from "../../lib/pageLogger";
import { useStore } from "../../lib/store";
import type { ChatMessage, SoftwareType } from "../../lib/types";
import { EditToolDialog } from "./EditToolDialog";
import { runStream, type StreamSource } from "./runStream";
import { SessionComposer } from "./SessionComposer";
import { setSessionDraft, takePreparedRequest, withPreparedRequest } from "./sessionDraft";
import { SessionHeader } from "./SessionHeader";
import { SoftwarePicker } from "./SoftwarePicker";
import { useByokNotice } from "./useByokNotice";
import { useRunCommands } from "./useRunCommands";

// What the chat column gets from the view (features do not import each other, so the page
// hands the chat component in as `ChatView`).
export interface ChatSlotProps {
  messages: ChatMessage[];
  // The current run's stream; the chat subscribes to it itself.
  stream: StreamSource;
  onGenerateFromPlan: () => void;
  isGenerating: boolean;
}

export interface GenerateViewProps {
  showBackupHistory: boolean;
  toggleBackupHistory: () => void;
  ChatView?: ComponentType<ChatSlotProps>;
}

export function GenerateView({ showBackupHistory, toggleBackupHistory, ChatView }: GenerateViewProps) {
  const messages = useStore((s) => s.messages);
  const isPlanMode = useStore((s) => s.isPlanMode);
  const selectedSoftware = useStore((s) => s.selectedSoftware);
  const activeWorkspaceId = useStore((s) => s.activeWorkspaceId);
  const isEditingTool = useStore((s) => s.isEditingTool);
  const currentTool = useStore((s) => s.currentTool);
  const authMode = useStore((s) => s.authMode);

  const [input, setInput] = useState("");
  const [picked, setPicked] = useState(false);
  const [pickError, setPickError] = useState<string | null>(null);
  const [attachments, setAttachments] = useState<string[]>([]);
  const [editing, setEditing] = useState(false);
  const [folderError, setFolderError] = useState<string | null>(null);
  const softwareChosen = picked || isEditingTool || Boolean(activeWorkspaceId);
  useEffect(() => setSessionDraft(input), [input]);
  useEffect(() => () => setSessionDraft(""), []);

  const { isGenerating, sendMessage, onGenerateFromPlan } = useRunCommands({
    input,
    setInput,
    attachments,
    setAttachments,
  });
  useByokNotice(softwareChosen, activeWorkspaceId);

  // A prepared request (an error report from a deep link) goes into the input, unsent; what the
  // user was typing stays, with the request below it.
  useEffect(() => {
    const take = (text: string | null) => {
      if (text === null || text === undefined) return;
      setInput((current) => withPreparedRequest(current, text));
      useStore.getState().setPrefillInput(null);
    };
    const unsubscribe = useStore.subscribe((s) => take(s.prefillInput));
    queueMicrotask(() => take(useStore.getState().prefillInput));
    return unsubscribe;
  }, []);

  // A request kept for this tool while the chat open then could not be left comes in the
  // same way.
  useEffect(() => {
    const kept = activeWorkspaceId ? takePreparedRequest(activeWorkspaceId) : null;
    if (!kept) return;
    const store = useStore.getState();
    store.setPrefillInput(withPreparedRequest(store.prefillInput ?? "", kept));
  }, [activeWorkspaceId]);

  const pickSoftware = async (software: SoftwareType) => {
    const store = useStore.getState();
    store.setSelectedSoftware(software);
    setPicked(true);
    setPickError(null);
    if (store.isEditingTool || store.activeWorkspaceId) return;
    try {
      const id = await store.createToolWorkspace(software);
      pageLogger.info("WORKSPACE", `Created: ${id}`);
    } catch (error) {
      console.error("Failed to create workspace:", error);
      // Back at the picker, the user sees why (a full disk, a folder without write access).
      setPickError(errorText(error));
      setPicked(false);
    }
  };

  const openFolder = async () => {
    const workspaceId = currentTool?.workspaceId;
    let path: string | null = null;
    try {
      if (!workspaceId) throw new Error("The tool has no folder");
      path = await useStore.getState().getWorkspacePath(workspaceId);
      await showFolder(path);
    } catch (error) {
      console.error("Failed to open folder:", error);
      setFolderError(folderErrorText(error, path));
    }
  };

  if (!softwareChosen) return <SoftwarePicker onPick={(software) => void pickSoftware(software)} error={pickError} />;

  const label = softwareDisplayName(selectedSoftware);
  const title = currentTool?.name || (activeWorkspaceId ? `New ${label} Tool` : "Untitled Tool");
  // A placeholder is only text: the name's isolation is in it.
  const toolName = currentTool?.name ? isolatedText(nameInNotice(currentTool.name)) : "this tool";
  const placeholder = isEditingTool
    ? `What would you like to change or add to ${toolName}?`
    : isPlanMode
      ? `Describe the ${label} tool you want to build. I'll help you plan before generating code...`
      : `Let's generate your ${label} tool! Describe what you want to create...`;

  return (
    <div
      className={`flex-1 min-w-0 flex flex-col min-h-0 ${isPlanMode ? "bg-info/5" : "bg-success/5"}`}
      data-testid="generate-view"
      data-mode={isPlanMode ? "plan" : "generate"}
    >
      <SessionHeader
        software={selectedSoftware}
        title={title}
        authMode={authMode}
        hasTool={Boolean(currentTool)}
        canChangeSoftware={!isEditingTool && !activeWorkspaceId}
        showBackupHistory={showBackupHistory}
        onEdit={() => setEditing(true)}
        onOpenFolder={() => void openFolder()}
        onChangeSoftware={() => setPicked(false)}
        onShowBackups={toggleBackupHistory}
      />

      <div className="flex-1 min-h-0 flex flex-col">
        {ChatView && (
          <ChatView
            messages={messages}
            stream={runStream}
            onGenerateFromPlan={onGenerateFromPlan}
            isGenerating={isGenerating}
          />
        )}
      </div>

      <SessionComposer
        input={input}
        setInput={setInput}
        attachments={attachments}
        setAttachments={setAttachments}
        placeholder={placeholder}
        isGenerating={isGenerating}
        onSend={(mode) => void sendMessage(mode)}
      />

      {editing && currentTool && <EditToolDialog tool={currentTool} onClose={() => setEditing(false)} />}
      <ErrorDialog text={folderError} onClose={() => setFolderError(null)} />
    </div>
  );
}

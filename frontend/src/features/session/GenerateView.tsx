import { ChevronLeft, Clock, Folder, ImagePlus, Lightbulb, PenLine, X, Zap } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ComponentType } from "react";
import { SoftwareLogo } from "../../components/SoftwareLogo";
import { SOFTWARE_TYPES, softwareDisplayName } from "../../components/softwareNames";
import { errorText, invoke, listen } from "../../lib/bridge";
import { pageLogger } from "../../lib/pageLogger";
import { useStore } from "../../lib/store";
import type { AuthMode, ChatMessage, SoftwareType } from "../../lib/types";
import { EditToolDialog } from "./EditToolDialog";
import { newMessageId } from "./messageIds";
import { BYOK_SETUP_NOTICE, requestText, runPrompt, userChatText, type RunMode } from "./prompts";
import { runStream, type StreamSource } from "./runStream";
import { setSessionDraft, withPreparedRequest } from "./sessionDraft";
import { classifySessionError, formatSessionError } from "./sessionErrors";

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

const IMAGE_FILTER = { name: "Images", extensions: ["png", "jpg", "jpeg", "gif", "webp"] };

function fileNameOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

function chat(role: ChatMessage["role"], content: string, prefix = "", imagePaths?: string[]): ChatMessage {
  const { id, timestamp } = newMessageId(prefix);
  return imagePaths && imagePaths.length > 0
    ? { id, role, content, timestamp, imagePaths }
    : { id, role, content, timestamp };
}

const BYOK_NOTICE_PREFIX = "byok-setup-";

// The chat of the open tool already tells how to sign Claude Code in.
function hasByokNotice(): boolean {
  return useStore.getState().messages.some((m) => m.id.startsWith(BYOK_NOTICE_PREFIX));
}

// Runs a command with the user's token in managed mode; byok runs leave the token out.
function runCommand(command: string, args: Record<string, unknown>): Promise<unknown> {
  const store = useStore.getState();
  if (store.authMode === "byok") return invoke(command, args);
  return store.executeWithTokenRefresh((accessToken) => invoke(command, { ...args, accessToken }));
}

// The program's version and platform, sent with usage events.
function useClientInfo() {
  const info = useRef({ version: "", platform: "" });
  useEffect(() => {
    invoke<string>("plugin:app|version")
      .then((v) => void (info.current.version = v))
      .catch(() => {});
    invoke<string>("plugin:os|platform")
      .then((p) => void (info.current.platform = p))
      .catch(() => {});
  }, []);
  return info;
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
  const [isGenerating, setIsGenerating] = useState(false);
  const [picked, setPicked] = useState(false);
  const [pickError, setPickError] = useState<string | null>(null);
  const [attachments, setAttachments] = useState<string[]>([]);
  const [editing, setEditing] = useState(false);
  const softwareChosen = picked || isEditingTool || Boolean(activeWorkspaceId);
  useEffect(() => setSessionDraft(input), [input]);
  useEffect(() => () => setSessionDraft(""), []);

  // Mirrors for the event handlers, which outlive a render.
  const lastMode = useRef<RunMode>("generate");
  const clientInfo = useClientInfo();

  // The access mode as the back-end answers it after this view opened. The store's value may be
  // older: the settings window changes the mode in a page of its own.
  const [knownMode, setKnownMode] = useState<AuthMode | null>(null);
  useEffect(() => {
    let live = true;
    // Every later change comes from the back-end's answer too (the mode read or set).
    const unsubscribe = useStore.subscribe((s, prev) => {
      if (s.authMode !== prev.authMode) setKnownMode(s.authMode);
    });
    void useStore
      .getState()
      .getAuthMode()
      .then((mode) => {
        if (live) setKnownMode(mode);
      });
    return () => {
      live = false;
      unsubscribe();
    };
  }, []);

  // In byok mode Claude Code runs on the user's own sign-in: say how to make one when there is
  // none, once in a tool's chat (coming back to this view must not say it again; another
  // tool's chat starts empty and is told again).
  useEffect(() => {
    if (!softwareChosen || knownMode !== "byok" || hasByokNotice()) return;
    let live = true;
    invoke<boolean>("check_claude_authenticated")
      .then((ok) => {
        if (live && ok === false && !hasByokNotice())
          useStore.getState().addMessage(chat("system", BYOK_SETUP_NOTICE, BYOK_NOTICE_PREFIX));
      })
      .catch((error: unknown) => pageLogger.error("BYOK CHECK", `Failed to check Claude auth: ${errorText(error)}`));
    return () => {
      live = false;
    };
  }, [knownMode, softwareChosen, activeWorkspaceId]);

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

  // The run's own usage event goes out with its end, from the run pipeline, whichever view is
  // open then.
  useEffect(() => listen("claude:session-ended", () => setIsGenerating(false)), []);
  // A run started for another tool is not this tool's: a newly opened tool is not generating.
  const [generatingTool, setGeneratingTool] = useState(activeWorkspaceId);
  if (generatingTool !== activeWorkspaceId) {
    setGeneratingTool(activeWorkspaceId);
    setIsGenerating(false);
  }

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

  const sendMessage = async (mode: RunMode) => {
    const text = input;
    if (text.trim() === "") return;
    const store = useStore.getState();
    const workspaceId = store.activeWorkspaceId;
    if (!workspaceId) {
      console.error("No active workspace found");
      return;
    }
    const images = attachments;
    store.addMessage(chat("user", userChatText(text), "", images));
    pageLogger.info("USER", `${mode === "plan" ? "Plan" : "Generate"}: ${text.slice(0, 50)}...`);
    setInput("");
    setAttachments([]);
    setIsGenerating(true);
    lastMode.current = mode;
    store.setIsPlanMode(mode === "plan");
    void store.sendAnalyticsEvent("user_message", {
      message: text.slice(0, 500),
      isEditing: store.isEditingTool,
      toolId: store.currentTool?.id ?? workspaceId,
      version: clientInfo.current.version,
      platform: clientInfo.current.platform,
      mode,
    });
    try {
      const projectPath = await store.getWorkspacePath(workspaceId);
      const { command, prompt } = runPrompt(
        store.sessionId,
        mode,
        requestText(text, images),
        store.selectedSoftware,
        store.isEditingTool,
      );
      await runCommand(command, { workspaceId, projectPath, prompt });
    } catch (error) {
      pageLogger.error("SEND ERROR", errorText(error));
      const now = useStore.getState();
      now.addMessage(chat("system", formatSessionError(classifySessionError(error, now.authMode))));
      setIsGenerating(false);
    }
  };

  const executePlan = useCallback(async () => {
    const store = useStore.getState();
    store.addMessage(chat("user", "Execute the plan"));
    if (store.lastPlan) store.addMessage(chat("assistant", `## 📋 Implementation Plan\n\n${store.lastPlan}`, "plan-"));
    setInput("");
    setIsGenerating(true);
    store.setPlanComplete(false);
    store.setIsPlanMode(false);
    lastMode.current = "generate";
    try {
      const workspaceId = store.activeWorkspaceId;
      if (!workspaceId) throw new Error("No active workspace found");
      const projectPath = await store.getWorkspacePath(workspaceId);
      await runCommand("continue_claude_with_mode_switch", { workspaceId, projectPath, prompt: "Execute the plan" });
    } catch (error) {
      pageLogger.error("EXECUTE PLAN ERROR", errorText(error));
      const now = useStore.getState();
      now.addMessage(chat("system", formatSessionError(classifySessionError(error, now.authMode))));
      setIsGenerating(false);
    }
  }, []);
  const onGenerateFromPlan = useCallback(() => void executePlan(), [executePlan]);

  const attachImages = async () => {
    try {
      const chosen = await invoke<string[] | string | null>("plugin:dialog|open", {
        multiple: true,
        filters: [IMAGE_FILTER],
      });
      if (chosen === null || chosen === undefined) return;
      const paths = Array.isArray(chosen) ? chosen : [chosen];
      if (paths.length === 0) return;
      setAttachments((current) => [...current, ...paths]);
      pageLogger.info("IMAGE", `Selected ${paths.length} image(s)`);
    } catch (error) {
      pageLogger.error("IMAGE", `Failed to select images: ${errorText(error)}`);
    }
  };

  const openFolder = async () => {
    const workspaceId = currentTool?.workspaceId;
    try {
      if (!workspaceId) throw new Error("The tool has no folder");
      const path = await useStore.getState().getWorkspacePath(workspaceId);
      await invoke("open_folder_native", { path });
    } catch (error) {
      console.error("Failed to open folder:", error);
    }
  };

  if (!softwareChosen) {
    return (
      <div className="flex-1 flex flex-col items-center justify-center gap-6 p-8" data-testid="software-picker">
        <div className="text-center">
          <h2 className="text-2xl font-bold">Select Target Software</h2>
          <p className="mt-2 text-base-content/70">Choose the software you want to generate a tool for</p>
        </div>
        <div className="grid grid-cols-2 sm:grid-cols-4 gap-4">
          {SOFTWARE_TYPES.map((software) => (
            <button
              key={software}
              type="button"
              className="btn h-auto flex-col gap-3 px-8 py-6 bg-base-100 border-base-300 hover:border-primary"
              onClick={() => void pickSoftware(software)}
              data-testid={`pick-${software}`}
            >
              <SoftwareLogo software={software} size={56} />
              <span className="text-base font-semibold">{softwareDisplayName(software)}</span>
            </button>
          ))}
        </div>
        {pickError && (
          <p role="alert" className="max-w-xl text-center text-sm text-error break-words" data-testid="picker-error">
            {pickError}
          </p>
        )}
      </div>
    );
  }

  const label = softwareDisplayName(selectedSoftware);
  const title = currentTool?.name || (activeWorkspaceId ? `New ${label} Tool` : "Untitled Tool");
  const placeholder = isEditingTool
    ? `What would you like to change or add to ${currentTool?.name || "this tool"}?`
    : isPlanMode
      ? `Describe the ${label} tool you want to build. I'll help you plan before generating code...`
      : `Let's generate your ${label} tool! Describe what you want to create...`;
  const blank = input.trim() === "";

  return (
    <div
      className={`flex-1 min-w-0 flex flex-col min-h-0 ${isPlanMode ? "bg-info/5" : "bg-success/5"}`}
      data-testid="generate-view"
      data-mode={isPlanMode ? "plan" : "generate"}
    >
      <header className="flex items-center gap-2 px-4 py-2 border-b border-base-300 bg-base-100">
        <SoftwareLogo software={selectedSoftware} size={28} />
        <h2 className="font-semibold truncate" data-testid="tool-title">
          {title}
        </h2>
        {authMode === "byok" && (
          <span className="badge badge-warning badge-sm" data-testid="byok-badge">
            BYOK
          </span>
        )}
        {currentTool && (
          <>
            <button
              type="button"
              className="btn btn-ghost btn-xs btn-square"
              title="Edit tool name and description"
              aria-label="Edit tool name and description"
              onClick={() => setEditing(true)}
            >
              <PenLine className="w-4 h-4" />
            </button>
            <button
              type="button"
              className="btn btn-ghost btn-xs btn-square"
              title="Open folder"
              aria-label="Open folder"
              onClick={() => void openFolder()}
            >
              <Folder className="w-4 h-4" />
            </button>
          </>
        )}
        {!isEditingTool && !activeWorkspaceId && (
          <button type="button" className="btn btn-ghost btn-xs" onClick={() => setPicked(false)}>
            Change
          </button>
        )}
        {!showBackupHistory && (
          <button
            type="button"
            className="btn btn-ghost btn-sm ml-auto"
            title="Show Backup History"
            onClick={toggleBackupHistory}
            data-testid="backups-button"
          >
            <Clock className="w-4 h-4" />
            <span className="hidden sm:inline">Backups</span>
            <ChevronLeft className="w-4 h-4" />
          </button>
        )}
      </header>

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

      <div className="border-t border-base-300 bg-base-100 p-3 space-y-2">
        {attachments.length > 0 && (
          <div className="flex flex-wrap gap-2" data-testid="attachments">
            {attachments.map((path, i) => (
              <span key={`${path}-${i}`} className="badge badge-outline gap-1" title={path}>
                {fileNameOf(path)}
                <button
                  type="button"
                  className="cursor-pointer"
                  title="Remove image"
                  aria-label="Remove image"
                  onClick={() => setAttachments((current) => current.filter((_, j) => j !== i))}
                >
                  <X className="w-3 h-3" />
                </button>
              </span>
            ))}
          </div>
        )}
        <div className="flex items-end gap-2">
          <button
            type="button"
            className="btn btn-ghost btn-square"
            title="Attach images"
            aria-label="Attach images"
            disabled={isGenerating}
            onClick={() => void attachImages()}
          >
            <ImagePlus className="w-5 h-5" />
          </button>
          <textarea
            className="textarea textarea-bordered flex-1 resize-none"
            rows={3}
            placeholder={placeholder}
            value={input}
            onChange={(e) => setInput(e.target.value)}
            aria-label="Message"
            data-testid="message-input"
          />
          <div className="flex flex-col gap-2">
            <button
              type="button"
              className="btn btn-outline btn-sm"
              title="Plan and understand requirements before generating code"
              disabled={blank}
              onClick={() => void sendMessage("plan")}
              data-testid="plan-button"
            >
              <Lightbulb className="w-4 h-4" />
              Plan
            </button>
            <button
              type="button"
              className="btn btn-primary btn-sm"
              title="Generate actual code and implementations"
              disabled={blank}
              onClick={() => void sendMessage("generate")}
              data-testid="generate-button"
            >
              <Zap className="w-4 h-4" />
              Generate
            </button>
          </div>
        </div>
      </div>

      {editing && currentTool && <EditToolDialog tool={currentTool} onClose={() => setEditing(false)} />}
    </div>
  );
}

// Starting Claude Code runs from the session view: a request to plan or to generate, and the
// execution of a finished plan; and whether a run of the open tool is going on.
import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { knownClientInfo } from "../../lib/api";
import { errorText, listen } from "../../lib/bridge";
import type { RunArgs } from "../../lib/commands";
import { pageLogger } from "../../lib/pageLogger";
import { useStore } from "../../lib/store";
import { runClaude, type RunCommandName } from "./api";
import { chat } from "./chatMessage";
import { requestText, runPrompt, userChatText, type RunMode } from "./prompts";
import { sessionErrorNotice } from "./sessionErrors";

// Runs a command with the user's token in managed mode; byok runs leave the token out.
function runCommand(command: RunCommandName, args: RunArgs): Promise<null> {
  const store = useStore.getState();
  if (store.authMode === "byok") return runClaude(command, args);
  return store.executeWithTokenRefresh((accessToken) => runClaude(command, { ...args, accessToken }));
}

// The composer's text and images, which a run takes and clears.
interface Composer {
  input: string;
  setInput: Dispatch<SetStateAction<string>>;
  attachments: string[];
  setAttachments: Dispatch<SetStateAction<string[]>>;
}

export function useRunCommands({ input, setInput, attachments, setAttachments }: Composer) {
  const activeWorkspaceId = useStore((s) => s.activeWorkspaceId);
  const [isGenerating, setIsGenerating] = useState(false);

  // Mirrors for the event handlers, which outlive a render.
  const lastMode = useRef<RunMode>("generate");
  // The program's version and platform go with usage events: asked now, known by the first send.
  useEffect(() => void knownClientInfo(), []);

  // The run's own usage event goes out with its end, from the run pipeline, whichever view is
  // open then.
  useEffect(() => listen("claude:session-ended", () => setIsGenerating(false)), []);
  // A run started for another tool is not this tool's: a newly opened tool is not generating.
  const [generatingTool, setGeneratingTool] = useState(activeWorkspaceId);
  if (generatingTool !== activeWorkspaceId) {
    setGeneratingTool(activeWorkspaceId);
    setIsGenerating(false);
  }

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
    const { version, platform } = knownClientInfo();
    void store.sendAnalyticsEvent("user_message", {
      message: text.slice(0, 500),
      isEditing: store.isEditingTool,
      toolId: store.currentTool?.id ?? workspaceId,
      version,
      platform,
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
      now.addMessage(chat("system", sessionErrorNotice(error, now.authMode)));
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
      now.addMessage(chat("system", sessionErrorNotice(error, now.authMode)));
      setIsGenerating(false);
    }
  }, [setInput]);
  const onGenerateFromPlan = useCallback(() => void executePlan(), [executePlan]);

  return { isGenerating, sendMessage, onGenerateFromPlan };
}

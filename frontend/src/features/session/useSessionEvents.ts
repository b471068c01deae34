// The main window's handlers of a Claude Code run's events: they keep the run's stream
// buffer, capture the tool metadata Claude Code reports, and at the end of a run show the
// plan or the answer, or read the written tool back from its folder and save it.
import { useEffect, useRef, useState, type RefObject } from "react";
import { errorText, invoke, listen } from "../../lib/bridge";
import { pageLogger } from "../../lib/pageLogger";
import { useStore } from "../../lib/store";
import type { ClaudeStreamMessage, SoftwareType, WorkspaceToolFile } from "../../lib/types";
import { newMessageId } from "./messageIds";
import { planRunOutcome, savedToolRecord, type CapturedMetadata } from "./runOutcome";

export interface SessionStream {
  // The current run's stream messages, as rendered state.
  streamMessages: ClaudeStreamMessage[];
  // The conclusion Claude Code reported with the tool metadata of the run.
  capturedConclusionRef: RefObject<string | null>;
}

interface SessionEndedPayload {
  success?: boolean;
  exit_code?: number | null;
}

const present = (v: unknown) => v !== undefined && v !== null;

function addChat(role: "user" | "assistant" | "system", content: string, prefix = "") {
  const { id, timestamp } = newMessageId(prefix);
  useStore.getState().addMessage({ id, role, content, timestamp });
}

export function useSessionEvents(): SessionStream {
  const [streamMessages, setStreamMessages] = useState<ClaudeStreamMessage[]>([]);
  // The handlers read and write the buffer synchronously: events arrive faster than renders.
  const buffer = useRef<ClaudeStreamMessage[]>([]);
  const capturedMetadata = useRef<CapturedMetadata | null>(null);
  const capturedConclusionRef = useRef<string | null>(null);

  useEffect(() => {
    const setBuffer = (next: ClaudeStreamMessage[]) => {
      buffer.current = next;
      setStreamMessages(next);
    };

    const onStream = (message: ClaudeStreamMessage) => {
      // A copy that shares the elements: the chat folds only what is new (see ProgressTracker).
      setBuffer(buffer.current.concat([message]));
      const store = useStore.getState();
      switch (message.type) {
        case "text":
          if (typeof message.content === "string")
            pageLogger.info("AI RESPONSE", `Received ${message.content.length} chars`);
          break;
        case "tool_use":
          if (present(message.name)) pageLogger.info("TOOL USE", `Using: ${String(message.name)}`);
          break;
        case "tool_result":
          if (present(message.tool_name) && present(message.result)) {
            pageLogger.info("TOOL RESULT", `${String(message.tool_name)}: ${String(message.result).length} chars`);
          }
          break;
        case "error":
          if (present(message.message)) {
            pageLogger.error("CLAUDE ERROR", String(message.message));
            addChat("system", `Error: ${String(message.message)}`);
          }
          break;
        case "usage":
          if (present(message.input_tokens) && present(message.output_tokens)) {
            store.updateTokenUsage(Number(message.input_tokens), Number(message.output_tokens));
          }
          break;
        case "session_info":
          if (present(message.session_id)) {
            pageLogger.info("SESSION INFO", `Session ID: ${String(message.session_id)}`);
            store.setSessionId(String(message.session_id));
          }
          break;
        case "tool_metadata":
          if (present(message.name) && present(message.description)) {
            capturedMetadata.current = { name: String(message.name), description: String(message.description) };
            pageLogger.info("TOOL METADATA", `Captured: ${String(message.name)}`);
            if (typeof message.conclusion === "string") {
              capturedConclusionRef.current = message.conclusion;
              pageLogger.info("CONCLUSION CAPTURED", `For analytics: ${message.conclusion.slice(0, 100)}...`);
              addChat("assistant", message.conclusion);
            } else {
              pageLogger.warn("TOOL METADATA", "No conclusion field found in tool_metadata");
            }
          }
          break;
      }
    };

    const onStarted = (payload: { session_id?: unknown } | null) => {
      const sessionId = payload && present(payload.session_id) ? String(payload.session_id) : null;
      pageLogger.info("SESSION", `Started: ${sessionId ?? "unknown"}`);
      if (sessionId) useStore.getState().setSessionId(sessionId);
      setBuffer([]);
      capturedMetadata.current = null;
      capturedConclusionRef.current = null;
    };

    const persistTool = async (workspaceId: string, softwareType: SoftwareType) => {
      const store = useStore.getState();
      try {
        pageLogger.info("PERSIST", "Reading generated tool from workspace", { workspaceId, softwareType });
        const answer = await invoke<WorkspaceToolFile>("read_workspace_tool", { workspaceId, softwareType });
        const record = savedToolRecord({
          workspaceId,
          softwareType,
          answer,
          captured: capturedMetadata.current,
          currentTool: store.currentTool,
          now: Date.now(),
        });
        capturedMetadata.current = null;
        await store.saveTool(workspaceId, record);
        useStore.getState().setCurrentTool(record);
        pageLogger.info("PERSIST SUCCESS", "Tool persisted successfully", {
          toolId: record.id,
          toolName: record.name,
          workspaceId,
        });
        addChat("system", `✅ Tool "${record.name}" saved successfully`);
      } catch (error) {
        const text = errorText(error);
        pageLogger.error("PERSIST ERROR", "Failed to persist tool", { error: text, workspaceId });
        // "not found": Claude Code wrote no tool file in this run; there is nothing to save.
        if (!text.includes("not found")) addChat("system", `⚠️ Could not persist tool: ${text}`);
      }
    };

    const onEnded = (payload: SessionEndedPayload | null) => {
      const succeeded = payload?.success === true;
      pageLogger.info("SESSION", `Ended with status: ${succeeded ? "success" : "failure"}`);
      const store = useStore.getState();
      if (store.isPlanMode) {
        const outcome = planRunOutcome(buffer.current, succeeded);
        if (outcome.kind === "plan") {
          store.setPlanComplete(true, outcome.plan);
        } else {
          if (outcome.text) addChat("assistant", outcome.text, "assistant-");
          setBuffer([]);
        }
      } else {
        setBuffer([]);
      }
      const { activeWorkspaceId, selectedSoftware, isPlanMode } = useStore.getState();
      if (succeeded && activeWorkspaceId && selectedSoftware && !isPlanMode) {
        void persistTool(activeWorkspaceId, selectedSoftware);
      }
    };

    const onToken = (payload: { token_length?: unknown; token_preview?: unknown } | null) => {
      pageLogger.info(
        "BEDROCK TOKEN",
        `🔑 Generated successfully - Length: ${String(payload?.token_length)}, Preview: ${String(payload?.token_preview)}`,
      );
    };

    const unlisten = [
      listen<ClaudeStreamMessage>("claude:stream", (m) => onStream(m.payload)),
      listen<{ session_id?: unknown } | null>("claude:session-started", (m) => onStarted(m.payload)),
      listen<SessionEndedPayload | null>("claude:session-ended", (m) => onEnded(m.payload)),
      listen<{ token_length?: unknown; token_preview?: unknown } | null>("bedrock:token-generated", (m) =>
        onToken(m.payload),
      ),
    ];
    return () => unlisten.forEach((stop) => stop());
  }, []);

  return { streamMessages, capturedConclusionRef };
}

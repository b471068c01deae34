// The main window's handlers of a Claude Code run's events: they feed the run's stream,
// capture the tool metadata Claude Code reports, and at the end of a run show the plan or
// the answer, or read the written tool back from its folder and save it.
//
// A run belongs to the tool it was started for. The user may open another tool (or an
// "error" link may) while it runs; its notices, plan, save and usage event still go to its
// own tool, and another tool's chat never shows anything of it.
import { useEffect } from "react";
import { knownClientInfo } from "../../lib/api";
import { errorText, listen } from "../../lib/bridge";
import { entryText, nameInNotice, notice, type Notice } from "../../lib/noticeText";
import { pageLogger } from "../../lib/pageLogger";
import { isSoftwareType } from "../../lib/software";
import { useStore } from "../../lib/store";
import type { ChatMessage, ClaudeStreamMessage } from "../../lib/types";
import { readWorkspaceTool } from "./api";
import { newMessageId } from "./messageIds";
import type { RunMode } from "./prompts";
import {
  aiResponseText,
  codeRunReply,
  failedRunNarrative,
  failureDetail,
  planRunOutcome,
  savedToolRecord,
  type CapturedMetadata,
} from "./runOutcome";
import { ErrorLines, runStream, type RunOwner, type RunStream } from "./runStream";
import { sessionErrorNotice } from "./sessionErrors";

interface SessionStartedPayload {
  is_planning?: unknown;
  project_path?: unknown;
  session_id?: unknown;
}

interface SessionEndedPayload {
  success?: boolean;
  exit_code?: number | null;
  error?: unknown;
}

// How many text, tool-use and tool-result messages of one run are logged one by one.
const STREAM_LOG_LIMIT = 100;

const present = (v: unknown) => v !== undefined && v !== null;

function chatEntry(role: ChatMessage["role"], content: string | Notice, prefix = ""): ChatMessage {
  const { id, timestamp } = newMessageId(prefix);
  return { id, role, ...entryText(content), timestamp };
}

// The run's owner from the start event: the tool folder it runs in names the workspace
// (".../workspaces/<software>/<id>") and the planning flag its mode; without them (an
// older back end), the tool open at the start.
export function runOwnerOf(payload: SessionStartedPayload | null): RunOwner {
  const s = useStore.getState();
  const path = typeof payload?.project_path === "string" ? payload.project_path.replace(/[\\/]+$/, "") : "";
  const parts = path.split(/[\\/]/);
  const folderId = path ? parts[parts.length - 1] || null : null;
  const folderSoftware = parts.length >= 2 ? parts[parts.length - 2] : "";
  const workspaceId = folderId ?? s.activeWorkspaceId;
  const mode: RunMode =
    typeof payload?.is_planning === "boolean"
      ? payload.is_planning
        ? "plan"
        : "generate"
      : s.isPlanMode
        ? "plan"
        : "generate";
  const tool =
    (s.currentTool && (s.currentTool.workspaceId ?? s.activeWorkspaceId) === workspaceId ? s.currentTool : null) ??
    s.savedTools.find((t) => t.workspaceId === workspaceId) ??
    null;
  // The design program: the tool's own; for the open tool, the one chosen; else the folder's.
  const software =
    tool?.softwareType ??
    (s.activeWorkspaceId === workspaceId || !isSoftwareType(folderSoftware) ? s.selectedSoftware : folderSoftware);
  // The session: the one the start names; else, for the open chat, the one it continues.
  const sessionId =
    typeof payload?.session_id === "string"
      ? payload.session_id
      : s.activeWorkspaceId === workspaceId
        ? s.sessionId
        : null;
  return { workspaceId, software, tool, mode, sessionId };
}

// Whether the chat that is open is the run's own.
function ownChat(owner: RunOwner | null): boolean {
  return !owner || useStore.getState().activeWorkspaceId === owner.workspaceId;
}

// Wires the session events to `stream` for as long as the caller is mounted.
export function attachSessionEvents(stream: RunStream = runStream): () => void {
  // The program's version and platform go with usage events: asked now, known by a run's end.
  knownClientInfo();
  const errors = new ErrorLines();
  stream.reset();

  const addToOwnChat = (owner: RunOwner | null, entry: ChatMessage) => {
    if (ownChat(owner)) useStore.getState().addMessage(entry);
  };

  // The log gets the first messages of a run one by one; a run of a hundred thousand
  // messages must not write a hundred thousand records.
  let logged = 0;
  const logEach = () => {
    logged += 1;
    if (logged === STREAM_LOG_LIMIT + 1)
      pageLogger.info("SESSION", `More than ${STREAM_LOG_LIMIT} stream messages: the rest are not logged one by one`);
    return logged <= STREAM_LOG_LIMIT;
  };

  const onStream = (message: ClaudeStreamMessage) => {
    // What a run's readers still send after its end belongs to no run shown any more.
    if (stream.running || !stream.owner) stream.append(message);
    const store = useStore.getState();
    const owner = stream.owner;
    switch (message.type) {
      case "text":
        if (!logEach()) break;
        if (typeof message.content === "string")
          pageLogger.info("AI RESPONSE", `Received ${message.content.length} chars`);
        break;
      case "tool_use":
        if (!logEach()) break;
        if (present(message.name)) pageLogger.info("TOOL USE", `Using: ${String(message.name)}`);
        break;
      case "tool_result":
        if (!logEach()) break;
        if (present(message.tool_name) && present(message.result)) {
          pageLogger.info("TOOL RESULT", `${String(message.tool_name)}: ${String(message.result).length} chars`);
        }
        break;
      case "error":
        if (present(message.message)) {
          const line = String(message.message);
          // A flood of lines is logged and shown in part, with a count of the rest.
          if (errors.add(line, ownChat(owner))) pageLogger.error("CLAUDE ERROR", line);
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
          if (owner) owner.sessionId = String(message.session_id);
          if (ownChat(owner)) store.setSessionId(String(message.session_id));
        }
        break;
      case "tool_metadata":
        if (present(message.name) && present(message.description)) {
          stream.metadata = { name: String(message.name), description: String(message.description) };
          pageLogger.info("TOOL METADATA", `Captured: ${String(message.name)}`);
          if (typeof message.conclusion === "string") {
            stream.conclusion = message.conclusion;
            pageLogger.info("CONCLUSION CAPTURED", `For analytics: ${message.conclusion.slice(0, 100)}...`);
            // An empty conclusion says nothing: no empty bubble.
            if (message.conclusion.trim() !== "") addToOwnChat(owner, chatEntry("assistant", message.conclusion));
          } else {
            pageLogger.warn("TOOL METADATA", "No conclusion field found in tool_metadata");
          }
        }
        break;
    }
  };

  const onStarted = (payload: SessionStartedPayload | null) => {
    const sessionId = payload && present(payload.session_id) ? String(payload.session_id) : null;
    pageLogger.info("SESSION", `Started: ${sessionId ?? "unknown"}`);
    const owner = runOwnerOf(payload);
    if (sessionId && ownChat(owner)) useStore.getState().setSessionId(sessionId);
    errors.reset();
    logged = 0;
    stream.begin(owner, ownChat(owner));
  };

  const persistTool = async (owner: RunOwner, workspaceId: string, captured: CapturedMetadata | null) => {
    const softwareType = owner.software;
    try {
      pageLogger.info("PERSIST", "Reading generated tool from workspace", { workspaceId, softwareType });
      const answer = await readWorkspaceTool(workspaceId, softwareType);
      const record = savedToolRecord({
        workspaceId,
        softwareType,
        answer,
        captured,
        currentTool: owner.tool,
        now: Date.now(),
      });
      await useStore.getState().saveTool(workspaceId, record);
      // The tool open now takes the saved record only when it is the run's own.
      if (ownChat(owner)) useStore.getState().setCurrentTool(record);
      pageLogger.info("PERSIST SUCCESS", "Tool persisted successfully", {
        toolId: record.id,
        toolName: record.name,
        workspaceId,
      });
      // The name comes from the tool's metadata, as Claude Code wrote it.
      addToOwnChat(owner, chatEntry("system", notice`✅ Tool "${nameInNotice(record.name)}" saved successfully`));
    } catch (error) {
      const text = errorText(error);
      pageLogger.error("PERSIST ERROR", "Failed to persist tool", { error: text, workspaceId });
      // "not found": Claude Code wrote no tool file in this run; there is nothing to save.
      if (!text.includes("not found"))
        addToOwnChat(owner, chatEntry("system", notice`⚠️ Could not persist tool: ${text}`));
    }
  };

  const sendAiResponse = (owner: RunOwner, buffer: readonly ClaudeStreamMessage[], conclusion: string | null) => {
    const { version, platform } = knownClientInfo();
    void useStore.getState().sendAnalyticsEvent(
      "ai_response",
      {
        message: aiResponseText(conclusion, buffer),
        toolId: owner.tool?.id ?? owner.workspaceId,
        version,
        platform,
        mode: owner.mode,
      },
      // The run's own session and program, not those of the tool open when it ends.
      { sessionId: owner.sessionId ?? null, softwareType: owner.software },
    );
  };

  const onEnded = (payload: SessionEndedPayload | null) => {
    const buffer = stream.messages();
    const failed = buffer.some((m) => m.type === "result" && m.is_error === true);
    const succeeded = payload?.success === true && !failed;
    pageLogger.info("SESSION", `Ended with status: ${succeeded ? "success" : "failure"}`);
    const owner = stream.owner ?? runOwnerOf(null);
    const conclusion = stream.conclusion;
    const captured = stream.metadata;
    stream.metadata = null;
    stream.running = false;
    errors.flush();
    const mine = ownChat(owner);
    const say = (entry: ChatMessage) => mine && useStore.getState().addMessage(entry);
    let planShown = false;
    if (owner.mode === "plan") {
      const outcome = planRunOutcome(buffer, succeeded);
      planShown = outcome.kind === "plan";
      if (outcome.kind === "plan" && mine) {
        useStore.getState().setPlanComplete(true, outcome.plan);
      } else {
        if (outcome.kind === "answer" && outcome.text) say(chatEntry("assistant", outcome.text, "assistant-"));
        stream.clear();
      }
    } else {
      // A reply in words only (a question, a refusal) is the run's answer: keep it visible.
      const reply = succeeded ? codeRunReply(buffer, conclusion) : null;
      if (reply) say(chatEntry("assistant", reply, "assistant-"));
      stream.clear();
    }
    // A failed run says so; the user's message is not left unanswered. What it said before
    // it stopped stays readable as its own message, and only the reason is classified.
    if (!succeeded) {
      const narrative = planShown ? null : failedRunNarrative(buffer);
      if (narrative) say(chatEntry("assistant", narrative, "assistant-"));
      const detail = failureDetail(buffer, payload);
      say(chatEntry("system", sessionErrorNotice(detail, useStore.getState().authMode)));
    }
    if (!mine) stream.clear();
    stream.publish();
    if (succeeded) sendAiResponse(owner, buffer, conclusion);
    if (succeeded && owner.workspaceId && owner.software && owner.mode !== "plan") {
      void persistTool(owner, owner.workspaceId, captured);
    }
  };

  const onToken = (payload: { token_length?: unknown; token_preview?: unknown } | null) => {
    pageLogger.info(
      "BEDROCK TOKEN",
      `🔑 Generated successfully - Length: ${String(payload?.token_length)}, Preview: ${String(payload?.token_preview)}`,
    );
  };

  // The chat that is open decides what of the run it shows; an emptied chat (a new tool,
  // another tool opened, a restore) ends the session of the tool it held: a finished run's
  // buffer goes with it. A running run keeps its buffer for its own end.
  const offStore = useStore.subscribe((s, prev) => {
    if (s.activeWorkspaceId !== prev.activeWorkspaceId) stream.setShown(ownChat(stream.owner));
    if (s.messages !== prev.messages && s.messages.length === 0 && prev.messages.length > 0) {
      errors.reset();
      if (!stream.running) stream.clear();
    }
  });

  const unlisten = [
    listen<ClaudeStreamMessage>("claude:stream", (m) => onStream(m.payload)),
    listen<SessionStartedPayload | null>("claude:session-started", (m) => onStarted(m.payload)),
    listen<SessionEndedPayload | null>("claude:session-ended", (m) => onEnded(m.payload)),
    listen<{ token_length?: unknown; token_preview?: unknown } | null>("bedrock:token-generated", (m) =>
      onToken(m.payload),
    ),
  ];
  return () => {
    offStore();
    errors.reset();
    unlisten.forEach((stop) => stop());
  };
}

export function useSessionEvents(): void {
  useEffect(() => attachSessionEvents(), []);
}

// What the end of a run leaves behind: a plan to carry out, an answer for the chat, or the
// saved tool.
import { foldStream, foldText, type FoldedMessage } from "../../lib/StreamProcessor";
import type { ClaudeStreamMessage, SoftwareType, ToolEntry, WorkspaceToolFile } from "../../lib/types";

export type PlanRunOutcome =
  // The plan card shows the plan; the stream buffer stays as it is.
  | { kind: "plan"; plan: string }
  // The run's text goes into the chat as one assistant message (when there is any), and the
  // stream buffer is emptied.
  | { kind: "answer"; text: string | null };

// The run's answer: the fold's text of its assistant entries. The lines Claude Code wrote on
// its error stream are folded into entries of their own, and the chat shows them as their
// notice as they come (at most 50 of them, with a count of the rest); in the answer they
// would stand before its words, and a thousand warnings pushed the answer out of what the
// chat draws of an entry.
function answerText(folded: readonly FoldedMessage[]): string {
  return foldText(folded.filter((m) => m.role === "assistant"));
}

function planOf(input: unknown): string {
  if (typeof input !== "object" || input === null) return "";
  const plan = (input as { plan?: unknown }).plan;
  return typeof plan === "string" ? plan : "";
}

// A planning run ends with Claude Code's ExitPlanMode call, which carries the plan. Where
// the fold has no such call, the raw stream is searched too (a call without parameters
// never reaches the fold). Without a plan in the call, the run's text stands for it.
export function planRunOutcome(buffer: readonly ClaudeStreamMessage[], succeeded: boolean): PlanRunOutcome {
  const folded = foldStream(buffer);
  let plan = "";
  let exited = false;
  for (const message of folded) {
    for (const block of message.content) {
      if (block.type !== "tool_use" || block.name !== "ExitPlanMode") continue;
      exited = true;
      if (!plan) plan = planOf(block.input);
    }
  }
  if (!exited) {
    for (const message of buffer) {
      if (message.type !== "tool_use" || message.name !== "ExitPlanMode") continue;
      exited = true;
      if (!plan) plan = planOf(message.parameters);
    }
  }
  const text = answerText(folded);
  if (!plan && (exited || succeeded)) plan = text;
  if (exited && plan) return { kind: "plan", plan };
  return { kind: "answer", text: text && succeeded ? text : null };
}

export interface CapturedMetadata {
  name: string;
  description: string;
}

// The record saved after a code run: the tool as the pages keep it, with the request's
// prompt and model.
export interface SavedToolRecord extends ToolEntry {
  workspaceId: string;
  prompt: string;
  model: string;
}

// The record saved after a successful code run. It carries no "enabled": the save keeps the
// tool's stored switch.
export function savedToolRecord(args: {
  workspaceId: string;
  softwareType: SoftwareType;
  answer: WorkspaceToolFile;
  captured: CapturedMetadata | null;
  currentTool: Pick<ToolEntry, "createdAt" | "version"> | null;
  now: number;
}): SavedToolRecord {
  const { workspaceId, answer, captured, currentTool } = args;
  return {
    id: workspaceId,
    name: captured?.name || answer.name,
    softwareType: args.softwareType,
    code: answer.code,
    createdAt: currentTool?.createdAt || args.now,
    version: currentTool?.version || 1,
    prompt: "",
    model: "sonnet",
    description: captured?.description || answer.description,
    workspaceId,
  };
}

// The usage event's text of a finished run: the conclusion Claude Code reported, else all
// text it streamed; at most 500 characters.
export function aiResponseText(conclusion: string | null | undefined, buffer: readonly ClaudeStreamMessage[]): string {
  if (conclusion) return conclusion.slice(0, 500);
  // A long run streams megabytes of text; only the first 500 characters are needed.
  let text = "";
  for (const m of buffer) {
    if (text.length >= 500) break;
    if (m.type === "text" && typeof m.content === "string") text += m.content;
  }
  return text.slice(0, 500);
}

// Claude Code's tools that change files.
const WRITING_TOOLS = new Set(["Write", "Edit", "MultiEdit", "NotebookEdit"]);

// What a code run that changed no file and reported no conclusion answered in words (a
// question, a refusal): the run's text, else nothing. A run that wrote the tool is shown
// by its conclusion and its save.
export function codeRunReply(buffer: readonly ClaudeStreamMessage[], conclusion: string | null): string | null {
  if (conclusion && conclusion.trim() !== "") return null;
  if (buffer.some((m) => m.type === "tool_use" && WRITING_TOOLS.has(String(m.name)))) return null;
  const text = answerText(foldStream(buffer));
  return text.trim() === "" ? null : text;
}

// The text of a failed run's result, where it gave one (a model service error such as an
// overloaded answer ends there).
function failureResult(buffer: readonly ClaudeStreamMessage[]): string | null {
  for (let i = buffer.length - 1; i >= 0; i--) {
    const m = buffer[i];
    if (m.type === "result" && typeof m.content === "string" && m.content.trim() !== "") return m.content;
  }
  return null;
}

// Why a run failed: its result text, else the last line it wrote on standard error, else
// its exit. What the assistant said along the way is never the reason: a narrative about,
// say, an authentication module must not read as a failed sign-in.
export function failureDetail(
  buffer: readonly ClaudeStreamMessage[],
  ended: { exit_code?: number | null } | null,
): string {
  const result = failureResult(buffer);
  if (result !== null) return result;
  for (let i = buffer.length - 1; i >= 0; i--) {
    const m = buffer[i];
    if (m.type === "error" && typeof m.message === "string" && m.message.trim() !== "") return m.message;
  }
  return typeof ended?.exit_code === "number"
    ? `Claude Code stopped with exit code ${ended.exit_code}`
    : "Claude Code stopped without an answer";
}

// What a failed run said before it stopped, shown as its own message when no result text
// sums the run up; its standard-error lines are in the chat already.
export function failedRunNarrative(buffer: readonly ClaudeStreamMessage[]): string | null {
  if (failureResult(buffer) !== null) return null;
  const text = answerText(foldStream(buffer));
  return text.trim() === "" ? null : text;
}

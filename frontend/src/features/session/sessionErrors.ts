// Turns a failed run command into a short chat notice. The back-end's error texts are
// matched by substrings; which substrings mean what depends on the access mode.
import { joinNotices, notice, ownWords, type Notice } from "../../lib/noticeText";

export interface SessionErrorClassification {
  message: string;
  helpText?: string;
  action?: { label: string };
}

function errorAsText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return `Error: ${error.message}`;
  return String(error);
}

const has = (text: string, needles: readonly string[]) => needles.some((n) => text.includes(n));

// The back-end passes a service's refusal on as "... API returned error <status>: <body>". A JSON
// body with a "message" holds what the service has to tell the user (why it refused, what to do):
// that is shown after the status, without the raw answer around it. The status stays, since a
// message alone can say next to nothing ("Internal server error").
function serviceMessage(text: string): string | null {
  const answer = /API returned error ([0-9]{3}[^:]*): (\{[\s\S]*\})\s*$/.exec(text);
  if (!answer) return null;
  try {
    const body: unknown = JSON.parse(answer[2]);
    const message = body !== null && typeof body === "object" ? (body as { message?: unknown }).message : null;
    return typeof message === "string" && message.trim() !== "" ? `${answer[1]}: ${message}` : null;
  } catch {
    return null;
  }
}

export function classifySessionError(error: unknown, authMode: string | null | undefined): SessionErrorClassification {
  return classified(error, authMode).classification;
}

// The classification, and whether its help text is what the failure said (an outside value)
// rather than the program's own advice.
function classified(
  error: unknown,
  authMode: string | null | undefined,
): { classification: SessionErrorClassification; said: boolean } {
  const program = (classification: SessionErrorClassification) => ({ classification, said: false });
  const t = errorAsText(error);
  if (authMode === "byok") {
    if (has(t, ["401", "Unauthorized", "UNAUTHORIZED", "authentication", "ANTHROPIC_API_KEY"])) {
      return program({
        message: "Claude authentication failed",
        helpText: [
          "Please authenticate Claude Code in your terminal:",
          '• Run "claude login" to use your Claude subscription',
          "• Set the ANTHROPIC_API_KEY environment variable",
          "• Configure Claude's auth.json file",
        ].join("\n"),
        action: { label: "View Setup Instructions" },
      });
    }
    if (has(t, ["Claude Code not found", "claude binary"])) {
      return program({
        message: "Claude Code not installed",
        helpText: "Claude Code needs to be installed for BYOK mode to work.",
        action: { label: "Installation Guide" },
      });
    }
    return {
      classification: { message: "Claude Code error", helpText: t, action: { label: "View Documentation" } },
      said: true,
    };
  }
  if (has(t, ["TOKEN_EXPIRED", "401", "UNAUTHORIZED", "NOT_AUTHENTICATED"])) {
    const expired = t.includes("TOKEN_EXPIRED");
    return program({
      message: expired ? "Authentication expired" : "Not logged in",
      helpText: expired
        ? "Your session has expired. Please log in again to continue."
        : "Please log in to use Managed mode.",
      action: { label: "Log In" },
    });
  }
  const message = serviceMessage(t);
  return { classification: { message: "Service error", helpText: message ?? t }, said: true };
}

export function formatSessionError(c: SessionErrorClassification): string {
  return sessionErrorText(c, false).text;
}

function sessionErrorText(c: SessionErrorClassification, said: boolean): Notice {
  const parts = [ownWords(`❌ ${c.message}`)];
  if (c.helpText) parts.push(said ? notice`${c.helpText}` : ownWords(c.helpText));
  if (c.action) parts.push(ownWords(`💡 ${c.action.label}`));
  return joinNotices(parts, "\n\n");
}

// The chat's notice of a failed run or run command: its classified text, what the failure
// said in it marked as an outside value.
export function sessionErrorNotice(error: unknown, authMode: string | null | undefined): Notice {
  const { classification, said } = classified(error, authMode);
  return sessionErrorText(classification, said);
}

import { describe, expect, it } from "vitest";
import { classifySessionError, formatSessionError } from "./sessionErrors";

const BYOK_AUTH_HELP =
  'Please authenticate Claude Code in your terminal:\n• Run "claude login" to use your Claude subscription\n• Set the ANTHROPIC_API_KEY environment variable\n• Configure Claude\'s auth.json file';

// Mode, error, the notice's message, its help text and its action's label.
type Case = [string | undefined, string, string, string, string | undefined];

describe("classifying a failed run", () => {
  it.each<Case>([
    ["byok", "HTTP 401 from API", "Claude authentication failed", BYOK_AUTH_HELP, "View Setup Instructions"],
    ["byok", "Unauthorized", "Claude authentication failed", BYOK_AUTH_HELP, "View Setup Instructions"],
    ["byok", "UNAUTHORIZED", "Claude authentication failed", BYOK_AUTH_HELP, "View Setup Instructions"],
    ["byok", "authentication required", "Claude authentication failed", BYOK_AUTH_HELP, "View Setup Instructions"],
    ["byok", "ANTHROPIC_API_KEY missing", "Claude authentication failed", BYOK_AUTH_HELP, "View Setup Instructions"],
    // The first matching row wins.
    ["byok", "Claude Code not found (401)", "Claude authentication failed", BYOK_AUTH_HELP, "View Setup Instructions"],
    [
      "byok",
      "Failed to find Claude Code not found anywhere",
      "Claude Code not installed",
      "Claude Code needs to be installed for BYOK mode to work.",
      "Installation Guide",
    ],
    [
      "byok",
      "no claude binary",
      "Claude Code not installed",
      "Claude Code needs to be installed for BYOK mode to work.",
      "Installation Guide",
    ],
    ["byok", "Failed to spawn: disk full", "Claude Code error", "Failed to spawn: disk full", "View Documentation"],
    ["byok", "TOKEN_EXPIRED", "Claude Code error", "TOKEN_EXPIRED", "View Documentation"],
    [
      "managed",
      "TOKEN_EXPIRED",
      "Authentication expired",
      "Your session has expired. Please log in again to continue.",
      "Log In",
    ],
    [
      "managed",
      "UNAUTHORIZED and TOKEN_EXPIRED",
      "Authentication expired",
      "Your session has expired. Please log in again to continue.",
      "Log In",
    ],
    ["managed", "NOT_AUTHENTICATED", "Not logged in", "Please log in to use Managed mode.", "Log In"],
    ["managed", "status 401", "Not logged in", "Please log in to use Managed mode.", "Log In"],
    ["managed", "UNAUTHORIZED", "Not logged in", "Please log in to use Managed mode.", "Log In"],
    ["managed", "Unauthorized", "Service error", "Unauthorized", undefined],
    ["managed", "Claude Code not found", "Service error", "Claude Code not found", undefined],
    [undefined, "boom", "Service error", "boom", undefined],
    // A service's refusal with a message in its JSON answer: its status and the message.
    [
      "managed",
      'Failed to generate Bedrock token: Bedrock token API returned error 503 Service Unavailable: {"message": ' +
        '"No hosted model here: choose BYOK Mode in Settings.\\n"}',
      "Service error",
      "503 Service Unavailable: No hosted model here: choose BYOK Mode in Settings.\n",
      undefined,
    ],
    [
      "managed",
      'Failed to generate Bedrock token: Bedrock token API returned error 500 Internal Server Error: {"message": ' +
        '"Internal server error"}',
      "Service error",
      "500 Internal Server Error: Internal server error",
      undefined,
    ],
    [
      "managed",
      'Bedrock token API returned error 599 <unknown status code>: {"message": "Try again later"}',
      "Service error",
      "599 <unknown status code>: Try again later",
      undefined,
    ],
    ...[
      'Bedrock token API returned error 500 Internal Server Error: {"error": "x"}',
      'Bedrock token API returned error 500 Internal Server Error: {"message": ""}',
      'Bedrock token API returned error 502 Bad Gateway: {"message": 7}',
      "Bedrock token API returned error 502 Bad Gateway: <html>{oops}</html>",
      'Bedrock token API returned error 502 Bad Gateway: {"message": "cut off',
      'Failed to call Bedrock token API: {"message": "not from a service"}',
    ].map((raw): Case => ["managed", raw, "Service error", raw, undefined]),
  ])("%s: %s", (mode, error, message, helpText, label) => {
    const c = classifySessionError(error, mode);
    expect(c).toEqual({ message, helpText, ...(label ? { action: { label } } : {}) });
  });

  it("an error object is read as 'Error: ' and its message", () => {
    expect(classifySessionError(new Error("disk full"), "managed")).toEqual({
      message: "Service error",
      helpText: "Error: disk full",
    });
  });
});

describe("the chat text of a classification", () => {
  it("managed, not signed in", () => {
    expect(formatSessionError(classifySessionError("NOT_AUTHENTICATED", "managed"))).toBe(
      "❌ Not logged in\n\nPlease log in to use Managed mode.\n\n💡 Log In",
    );
  });
  it("without an action", () => {
    expect(formatSessionError(classifySessionError("boom", "managed"))).toBe("❌ Service error\n\nboom");
  });
  it("with the message alone", () => {
    expect(formatSessionError({ message: "x" })).toBe("❌ x");
  });
});

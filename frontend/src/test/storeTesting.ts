// Shared pieces of the page state store's tests: the store itself, a tool entry, stored sign-in
// tokens, a muted console whose failure lines can be asked about, and the table check every
// failing back-end action goes through.
import { beforeEach, expect, it, vi } from "vitest";
import { useStore } from "../lib/store";
import type { AuthTokens, ToolEntry } from "../lib/types";
import { AUTH_TOKENS_KEY } from "../lib/webStorage";
import { rejectWith, type PageApiDouble } from "./pageApiDouble";

export const store = () => useStore.getState();

export function tool(id: string, extra: Partial<ToolEntry> = {}): ToolEntry {
  return {
    id,
    name: `Tool ${id}`,
    softwareType: "revit",
    code: "",
    createdAt: 1,
    version: 0,
    enabled: true,
    description: "old description",
    workspaceId: id,
    ...extra,
  };
}

export function storeTokens(tokens: Partial<AuthTokens>) {
  localStorage.setItem(AUTH_TOKENS_KEY, JSON.stringify({ access_token: "AT", ...tokens }));
}

// Registers, for the tests of the calling file, a console whose error and log lines are kept, not shown.
export function muteConsole() {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "log").mockImplementation(() => {});
  });
}

export function loggedAs(text: string) {
  return vi.mocked(console.error).mock.calls.some((c: unknown[]) => c[0] === text);
}

// Each failing action: the command it sent, the console text, and whether the caller sees the error.
export interface FailingAction {
  action: () => Promise<unknown>;
  command: string;
  args: Record<string, unknown>;
  text: string;
  rethrows: boolean;
}

export function itLogsEachFailure(api: () => PageApiDouble, failures: FailingAction[]) {
  it.each(failures)("$command fails: logs '$text'", async ({ action, command, args, text, rethrows }) => {
    api().answer(command, rejectWith("Failed to x: boom"));
    const before = { ...store() };
    const outcome = await action().then(
      () => "resolved",
      (e: unknown) => e,
    );
    expect(outcome).toBe(rethrows ? "Failed to x: boom" : "resolved");
    expect(api().callsOf(command)).toEqual([args]);
    expect(console.error).toHaveBeenCalledWith(text, "Failed to x: boom");
    // Nothing of the page state changed on a failure.
    expect({ ...store() }).toEqual(before);
  });
}

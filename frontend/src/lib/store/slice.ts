import type { StateCreator } from "zustand";
import type { AnalyticsSlice } from "./analytics";
import type { AuthSlice } from "./auth";
import type { SessionSlice } from "./session";
import type { ToolsSlice } from "./tools";
import type { VersionsSlice } from "./versions";

// The whole page state as the views see it: every slice's keys and actions in one store, so an
// action of one slice may read and set what another slice keeps (a roll-back empties the chat).
export type AppState = SessionSlice & ToolsSlice & VersionsSlice & AnalyticsSlice & AuthSlice;

export type SliceCreator<Slice> = StateCreator<AppState, [], [], Slice>;

// Every action that calls the back-end writes its failure to the console as "Failed to <action>:"
// with the error, then either rejects with the back-end's text unchanged or falls back, so views
// can show or classify the text. This one logs under the action's text and rejects with the same error.
export function rethrow(text: string) {
  return (error: unknown): never => {
    console.error(text, error);
    throw error;
  };
}

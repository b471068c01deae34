import { create } from "zustand";
import {
  createAnalyticsSlice,
  initialAnalyticsData,
  type AnalyticsActions,
  type AnalyticsData,
} from "./store/analytics";
import { createAuthSlice, initialAuthData, type AuthActions, type AuthData } from "./store/auth";
import { createSessionSlice, initialSessionData, type SessionActions, type SessionData } from "./store/session";
import type { AppState } from "./store/slice";
import { createToolsSlice, initialToolsData, type ToolsActions, type ToolsData } from "./store/tools";
import { createVersionsSlice, initialVersionsData, type VersionsActions, type VersionsData } from "./store/versions";

// The page's shared state: one instance per window, composed of one slice per concern (the
// session view, the saved tools, their versions, the analytics consent, sign-in). The slices
// live in store/; every view imports the one store from here.

export type { AppState } from "./store/slice";
export type AppData = SessionData & ToolsData & VersionsData & AnalyticsData & AuthData;
export type AppActions = SessionActions & ToolsActions & VersionsActions & AnalyticsActions & AuthActions;

export const initialAppData: AppData = Object.freeze({
  ...initialSessionData,
  ...initialToolsData,
  ...initialVersionsData,
  ...initialAnalyticsData,
  ...initialAuthData,
}) as AppData;

export const useStore = create<AppState>()((...a) => ({
  ...createSessionSlice(...a),
  ...createToolsSlice(...a),
  ...createVersionsSlice(...a),
  ...createAnalyticsSlice(...a),
  ...createAuthSlice(...a),
}));

// For code outside React (and the views of the session): the same wrapper, bound to the store.
export function executeWithTokenRefresh<T>(call: (token: string) => Promise<T>): Promise<T> {
  return useStore.getState().executeWithTokenRefresh(call);
}

export function sendAnalyticsEvent(category: string, payload?: Record<string, unknown>): Promise<void> {
  return useStore.getState().sendAnalyticsEvent(category, payload);
}

export function rollbackToVersion(workspaceId: string, commitHash: string): Promise<void> {
  return useStore.getState().rollbackToVersion(workspaceId, commitHash);
}

import { invoke } from "../bridge";
import type { AnalyticsState, SoftwareType } from "../types";
import { bearerOf, readAuthTokens } from "../webStorage";
import type { SliceCreator } from "./slice";

// The analytics consent as last read or set, and the usage events sent under it.

export interface AnalyticsData {
  analyticsState: AnalyticsState;
}

// The session and design program an event is about, where they are not the open chat's (a
// run that ended for another tool).
export interface AnalyticsEventContext {
  sessionId: string | null;
  softwareType: SoftwareType;
}

export interface AnalyticsActions {
  setAnalyticsState(state: AnalyticsState): void;
  checkFirstRun(): Promise<boolean>;
  initializeSettings(): Promise<void>;
  sendAnalyticsEvent(
    category: string,
    payload?: Record<string, unknown>,
    context?: AnalyticsEventContext,
  ): Promise<void>;
}

export type AnalyticsSlice = AnalyticsData & AnalyticsActions;

export const initialAnalyticsData: AnalyticsData = {
  analyticsState: "unset",
};

export const createAnalyticsSlice: SliceCreator<AnalyticsSlice> = (set, get) => ({
  ...initialAnalyticsData,

  setAnalyticsState: (state) => {
    set({ analyticsState: state });
    if (state === "enabled" || state === "disabled") {
      invoke("set_analytics_consent", { enabled: state === "enabled" }).catch((error: unknown) =>
        console.error("Failed to set analytics state:", error),
      );
    }
  },

  checkFirstRun: async () => {
    try {
      if (await invoke("is_first_run", {})) {
        set({ analyticsState: "unset" });
        return true;
      }
      set({ analyticsState: await invoke("get_analytics_state", {}) });
      return false;
    } catch (error) {
      console.error("Failed to check first run:", error);
      set({ analyticsState: "unset" });
      return true;
    }
  },

  initializeSettings: async () => {
    try {
      set({ analyticsState: await invoke("get_analytics_state", {}) });
    } catch (error) {
      console.error("Failed to initialize settings:", error);
    }
  },

  // Usage events leave only with consent, except "app_launch", and only for a signed-in user.
  sendAnalyticsEvent: async (category, payload = {}, context) => {
    const s = get();
    if (!(category === "app_launch" || s.analyticsState === "enabled") || !s.authUser?.id) return;
    try {
      const label: Record<string, unknown> = { ...payload, userId: s.authUser.id, timestamp: Date.now() };
      if (category !== "app_launch") {
        label.sessionId = context ? context.sessionId : s.sessionId;
        label.softwareType = context ? context.softwareType : s.selectedSoftware;
      }
      await invoke("send_analytics_event", {
        category,
        action: category,
        label: JSON.stringify(label),
        value: null,
        accessToken: bearerOf(readAuthTokens()),
      });
    } catch (error) {
      console.error("Failed to send analytics event:", error);
    }
  },
});

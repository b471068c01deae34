import { beforeEach, describe, expect, it, vi } from "vitest";
import { installPageApiDouble, rejectWith, type PageApiDouble } from "../../test/pageApiDouble";
import { itLogsEachFailure, loggedAs, muteConsole, store, storeTokens } from "../../test/storeTesting";
import { useStore } from "../store";

muteConsole();

describe("consent actions that call the back-end", () => {
  let api: PageApiDouble;
  beforeEach(() => {
    api = installPageApiDouble();
  });

  itLogsEachFailure(
    () => api,
    [
      {
        action: () => store().initializeSettings(),
        command: "get_analytics_state",
        args: {},
        text: "Failed to initialize settings:",
        rethrows: false,
      },
    ],
  );

  it("falls back where the caller needs an answer anyway", async () => {
    api.answer("is_first_run", rejectWith("nope"));
    useStore.setState({ analyticsState: "enabled" });
    await expect(store().checkFirstRun()).resolves.toBe(true);
    expect(store().analyticsState).toBe("unset");
    expect(loggedAs("Failed to check first run:")).toBe(true);
  });

  it("the consent is shown at once and stored without waiting", async () => {
    api.answer("set_analytics_consent", rejectWith("Failed to save: disk"));
    store().setAnalyticsState("disabled");
    expect(store().analyticsState).toBe("disabled");
    expect(api.callsOf("set_analytics_consent")).toEqual([{ enabled: false }]);
    await vi.waitFor(() => expect(console.error).toHaveBeenCalled());
    store().setAnalyticsState("unset");
    expect(api.callsOf("set_analytics_consent")).toHaveLength(1);
  });

  it("checkFirstRun reads the stored consent only after a first run", async () => {
    api.answer("is_first_run", false);
    api.answer("get_analytics_state", "disabled");
    await expect(store().checkFirstRun()).resolves.toBe(false);
    expect(store().analyticsState).toBe("disabled");
    api.answer("is_first_run", true);
    await expect(store().checkFirstRun()).resolves.toBe(true);
    expect(store().analyticsState).toBe("unset");
    expect(api.callsOf("get_analytics_state")).toHaveLength(1);
  });
});

describe("sendAnalyticsEvent", () => {
  let api: PageApiDouble;
  const user = { id: "user-1", email: "a@b.test", name: "A" };
  beforeEach(() => {
    api = installPageApiDouble({ send_analytics_event: null });
    vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_000);
  });

  it.each([
    { category: "app_launch", consent: "disabled", user, sent: true },
    { category: "app_launch", consent: "unset", user: null, sent: false },
    { category: "user_message", consent: "disabled", user, sent: false },
    { category: "ai_response", consent: "unset", user, sent: false },
    { category: "user_message", consent: "enabled", user, sent: true },
    { category: "user_message", consent: "enabled", user: null, sent: false },
  ] as const)(
    "$category with consent $consent, user $user.id: sent $sent",
    async ({ category, consent, user, sent }) => {
      useStore.setState({ analyticsState: consent, authUser: user });
      await store().sendAnalyticsEvent(category, { a: 1 });
      expect(api.callsOf("send_analytics_event")).toHaveLength(sent ? 1 : 0);
    },
  );

  it("builds the label from the payload, the user and, but for app_launch, the session", async () => {
    storeTokens({ access_token: "AT", id_token: "ID" });
    useStore.setState({ analyticsState: "enabled", authUser: user, sessionId: "sess", selectedSoftware: "rhino" });
    await store().sendAnalyticsEvent("user_message", { length: 5 });
    await store().sendAnalyticsEvent("app_launch", { version: "0.2.2" });
    const [message, launch] = api.callsOf("send_analytics_event");
    expect(message).toEqual({
      category: "user_message",
      action: "user_message",
      label: JSON.stringify({
        length: 5,
        userId: "user-1",
        timestamp: 1_700_000_000_000,
        sessionId: "sess",
        softwareType: "rhino",
      }),
      value: null,
      accessToken: "ID",
    });
    expect(JSON.parse(launch.label as string)).toEqual({
      version: "0.2.2",
      userId: "user-1",
      timestamp: 1_700_000_000_000,
    });
    localStorage.clear();
    await store().sendAnalyticsEvent("app_launch");
    expect(api.callsOf("send_analytics_event")[2].accessToken).toBeNull();
  });

  it("a failed send is only logged", async () => {
    api.answer("send_analytics_event", rejectWith("Failed to send analytics: x"));
    useStore.setState({ authUser: user });
    await expect(store().sendAnalyticsEvent("app_launch")).resolves.toBeUndefined();
    expect(loggedAs("Failed to send analytics event:")).toBe(true);
  });
});

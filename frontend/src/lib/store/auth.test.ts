import { beforeEach, describe, expect, it } from "vitest";
import { installPageApiDouble, rejectWith, type PageApiDouble } from "../../test/pageApiDouble";
import { itLogsEachFailure, loggedAs, muteConsole, store, storeTokens } from "../../test/storeTesting";
import { executeWithTokenRefresh, useStore } from "../store";
import { AUTH_TOKENS_KEY } from "../webStorage";

muteConsole();

describe("sign-in actions that call the back-end", () => {
  let api: PageApiDouble;
  beforeEach(() => {
    api = installPageApiDouble();
  });

  itLogsEachFailure(
    () => api,
    [
      {
        action: () => store().login(),
        command: "start_login",
        args: {},
        text: "Failed to start login:",
        rethrows: true,
      },
      {
        action: () => store().handleAuthCallback("c"),
        command: "handle_auth_callback",
        args: { code: "c" },
        text: "Failed to handle auth callback:",
        rethrows: true,
      },
      { action: () => store().logout(), command: "logout", args: {}, text: "Failed to logout:", rethrows: true },
      {
        action: () => store().setAuthMode("byok"),
        command: "set_authentication_mode",
        args: { mode: "byok" },
        text: "Failed to set auth mode:",
        rethrows: true,
      },
    ],
  );

  it("falls back where the caller needs an answer anyway", async () => {
    api.answer("get_current_auth_mode", rejectWith("nope"));
    useStore.setState({ authMode: "byok" });
    await expect(store().getAuthMode()).resolves.toBe("managed");
    expect(store().authMode).toBe("byok");
    expect(loggedAs("Failed to get auth mode:")).toBe(true);
  });
});

describe("sign-in actions", () => {
  let api: PageApiDouble;
  beforeEach(() => {
    api = installPageApiDouble({ "plugin:opener|open_url": null });
  });

  it("login opens the sign-in address in the browser", async () => {
    api.answer("start_login", "https://auth.test/oauth2/authorize?x=1");
    await store().login();
    expect(api.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://auth.test/oauth2/authorize?x=1" }]);
  });

  it("a callback stores the tokens and the decoded user", async () => {
    const tokens = { access_token: "AT", refresh_token: "RT", id_token: "ID", expires_in: 3600 };
    api.answer("handle_auth_callback", tokens);
    api.answer("decode_user_from_token", { id: "u1", email: "a@b.test", name: "Ada L" });
    await store().handleAuthCallback("code-1");
    expect(JSON.parse(localStorage.getItem(AUTH_TOKENS_KEY)!)).toEqual(tokens);
    expect(api.callsOf("decode_user_from_token")).toEqual([{ idToken: "ID" }]);
    expect(store()).toMatchObject({ isAuthenticated: true, authUser: { id: "u1" } });
  });

  it("a callback without an ID token signs in without a user", async () => {
    api.answer("handle_auth_callback", { access_token: "AT" });
    await store().handleAuthCallback("c");
    expect(api.callsOf("decode_user_from_token")).toEqual([]);
    expect(store()).toMatchObject({ isAuthenticated: true, authUser: null });
  });

  it("logout forgets the tokens only once the browser has the sign-out address", async () => {
    storeTokens({ id_token: "ID" });
    useStore.setState({ isAuthenticated: true, authUser: { id: "u", email: "", name: null } });
    api.answer("logout", "https://auth.test/logout");
    api.answer("plugin:opener|open_url", rejectWith("Failed to open URL"));
    await expect(store().logout()).rejects.toBe("Failed to open URL");
    expect(store().isAuthenticated).toBe(true);
    expect(localStorage.getItem(AUTH_TOKENS_KEY)).not.toBeNull();

    api.answer("plugin:opener|open_url", null);
    await store().logout();
    expect(store()).toMatchObject({ isAuthenticated: false, authUser: null });
    expect(localStorage.getItem(AUTH_TOKENS_KEY)).toBeNull();
  });

  it.each([
    { stored: null, decoded: null, expected: { isAuthenticated: false, authUser: null }, decodes: 0 },
    {
      stored: { id_token: "ID" },
      decoded: { id: "u" },
      expected: { isAuthenticated: true, authUser: { id: "u" } },
      decodes: 1,
    },
    { stored: { id_token: "ID" }, decoded: null, expected: { isAuthenticated: true, authUser: null }, decodes: 1 },
    { stored: {}, decoded: null, expected: { isAuthenticated: true, authUser: null }, decodes: 0 },
  ])("checkAuthStatus with stored $stored", async ({ stored, decoded, expected, decodes }) => {
    if (stored) storeTokens(stored);
    api.answer("decode_user_from_token", decoded);
    await store().checkAuthStatus();
    expect(store()).toMatchObject(expected);
    expect(api.callsOf("decode_user_from_token")).toHaveLength(decodes);
  });

  it("an unreadable token record counts as signed out", async () => {
    localStorage.setItem(AUTH_TOKENS_KEY, "{not json");
    useStore.setState({ isAuthenticated: true });
    await store().checkAuthStatus();
    expect(store().isAuthenticated).toBe(false);
    expect(loggedAs("Failed to check auth status:")).toBe(true);
  });

  it.each([
    { stored: null, error: "No tokens found in localStorage" },
    { stored: { id_token: "ID" }, error: "No refresh token available" },
  ])("refreshToken without $error signs out", async ({ stored, error }) => {
    if (stored) storeTokens(stored);
    useStore.setState({ isAuthenticated: true });
    const got = await store()
      .refreshToken()
      .catch((e: Error) => e.message);
    expect(got).toBe(error);
    expect(store().isAuthenticated).toBe(false);
    expect(localStorage.getItem(AUTH_TOKENS_KEY)).toBeNull();
    expect(api.callsOf("refresh_access_token")).toEqual([]);
  });

  it("refreshToken stores the new record; a refused refresh signs out", async () => {
    storeTokens({ refresh_token: "RT" });
    api.answer("refresh_access_token", { access_token: "AT2", refresh_token: "RT" });
    await store().refreshToken();
    expect(api.callsOf("refresh_access_token")).toEqual([{ refreshToken: "RT" }]);
    expect(JSON.parse(localStorage.getItem(AUTH_TOKENS_KEY)!).access_token).toBe("AT2");

    useStore.setState({ isAuthenticated: true });
    api.answer("refresh_access_token", rejectWith("Token refresh failed: invalid_grant"));
    await expect(store().refreshToken()).rejects.toBe("Token refresh failed: invalid_grant");
    expect(store().isAuthenticated).toBe(false);
    expect(localStorage.getItem(AUTH_TOKENS_KEY)).toBeNull();
    expect(loggedAs("Failed to refresh token:")).toBe(true);
  });
});

describe("executeWithTokenRefresh", () => {
  let api: PageApiDouble;
  beforeEach(() => {
    api = installPageApiDouble({
      "plugin:opener|open_url": null,
      logout: "https://auth.test/logout",
      refresh_access_token: { access_token: "AT2", id_token: "ID2", refresh_token: "RT" },
    });
    useStore.setState({ isAuthenticated: true });
  });

  function recorder(results: Array<unknown>) {
    const tokens: string[] = [];
    const call = (token: string) => {
      tokens.push(token);
      const next = results.shift();
      return next instanceof Error || typeof next === "string" ? Promise.reject(next) : Promise.resolve(next);
    };
    return { tokens, call };
  }

  it("byok passes an empty token and never refreshes", async () => {
    useStore.setState({ authMode: "byok" });
    const { tokens, call } = recorder(["TOKEN_EXPIRED"]);
    await expect(executeWithTokenRefresh(call)).rejects.toBe("TOKEN_EXPIRED");
    expect(tokens).toEqual([""]);
    expect(api.calls).toEqual([]);
  });

  it.each([{ stored: null }, { stored: { access_token: "" } }])(
    "without a token ($stored) fails with NOT_AUTHENTICATED without calling",
    async ({ stored }) => {
      if (stored) localStorage.setItem(AUTH_TOKENS_KEY, JSON.stringify(stored));
      const { tokens, call } = recorder([]);
      await expect(executeWithTokenRefresh(call)).rejects.toThrow("NOT_AUTHENTICATED");
      expect(tokens).toEqual([]);
    },
  );

  it("prefers the ID token and passes other errors through untouched", async () => {
    storeTokens({ id_token: "ID", refresh_token: "RT" });
    const { tokens, call } = recorder([7, "Failed to call API: 500"]);
    await expect(executeWithTokenRefresh(call)).resolves.toBe(7);
    await expect(executeWithTokenRefresh(call)).rejects.toBe("Failed to call API: 500");
    expect(tokens).toEqual(["ID", "ID"]);
    expect(api.callsOf("refresh_access_token")).toEqual([]);
  });

  it("an expired token anywhere in the text: one refresh and one retry with the new token", async () => {
    storeTokens({ access_token: "AT", refresh_token: "RT" });
    const { tokens, call } = recorder([new Error("backend said TOKEN_EXPIRED!"), 42]);
    await expect(executeWithTokenRefresh(call)).resolves.toBe(42);
    expect(tokens).toEqual(["AT", "ID2"]);
    expect(api.callsOf("refresh_access_token")).toEqual([{ refreshToken: "RT" }]);
    expect(store().isAuthenticated).toBe(true);
  });

  it("a second expiry signs the user out", async () => {
    storeTokens({ id_token: "ID", refresh_token: "RT" });
    const { tokens, call } = recorder(["TOKEN_EXPIRED", "TOKEN_EXPIRED", "never"]);
    await expect(executeWithTokenRefresh(call)).rejects.toThrow("Session expired. Please log in again.");
    expect(tokens).toEqual(["ID", "ID2"]);
    expect(api.callsOf("refresh_access_token")).toHaveLength(1);
    expect(api.callsOf("logout")).toHaveLength(1);
    expect(store().isAuthenticated).toBe(false);
    expect(localStorage.getItem(AUTH_TOKENS_KEY)).toBeNull();
    expect(loggedAs("Token refresh failed:")).toBe(true);
  });

  it.each([
    { name: "no refresh token", stored: { id_token: "ID" }, refresh: null },
    {
      name: "a refused refresh",
      stored: { id_token: "ID", refresh_token: "RT" },
      refresh: rejectWith("Token refresh failed: x"),
    },
  ])("$name signs out with the session-expired text", async ({ stored, refresh }) => {
    storeTokens(stored);
    if (refresh) api.answer("refresh_access_token", refresh);
    const { tokens, call } = recorder(["TOKEN_EXPIRED"]);
    await expect(executeWithTokenRefresh(call)).rejects.toThrow("Session expired. Please log in again.");
    expect(tokens).toEqual(["ID"]);
    expect(api.callsOf("logout")).toHaveLength(1);
    expect(store().isAuthenticated).toBe(false);
  });
});

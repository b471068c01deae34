import { errorText, invoke } from "../bridge";
import { openUrl } from "../openUrl";
import type { AuthMode, AuthTokens, AuthUser } from "../types";
import { bearerOf, readAuthTokens, removeAuthTokens, writeAuthTokens } from "../webStorage";
import { rethrow, type SliceCreator } from "./slice";

// Sign-in state, the access mode, and the wrapper that gives back-end calls the user's token.

export interface AuthData {
  isAuthenticated: boolean;
  authUser: AuthUser | null;
  authMode: AuthMode;
}

export interface AuthActions {
  setAuthUser(user: AuthUser | null): void;
  login(): Promise<void>;
  handleAuthCallback(code: string): Promise<void>;
  logout(): Promise<void>;
  checkAuthStatus(): Promise<void>;
  refreshToken(): Promise<AuthTokens>;
  getAuthMode(): Promise<AuthMode>;
  setAuthMode(mode: AuthMode): Promise<void>;
  executeWithTokenRefresh<T>(call: (token: string) => Promise<T>): Promise<T>;
}

export type AuthSlice = AuthData & AuthActions;

export const initialAuthData: AuthData = {
  isAuthenticated: false,
  authUser: null,
  authMode: "managed",
};

const SESSION_EXPIRED = "Session expired. Please log in again.";

export const createAuthSlice: SliceCreator<AuthSlice> = (set, get) => ({
  ...initialAuthData,

  setAuthUser: (authUser) => set({ authUser }),

  login: async () => {
    try {
      await openUrl(await invoke("start_login", {}));
    } catch (error) {
      console.error("Failed to start login:", error);
      throw error;
    }
  },

  handleAuthCallback: async (code) => {
    try {
      const tokens = await invoke("handle_auth_callback", { code });
      const user = tokens.id_token ? await invoke("decode_user_from_token", { idToken: tokens.id_token }) : null;
      writeAuthTokens(tokens);
      set({ isAuthenticated: true, authUser: user ?? null });
    } catch (error) {
      console.error("Failed to handle auth callback:", error);
      throw error;
    }
  },

  // The page signs out only after the browser has the sign-out address: a failed hand-off
  // leaves the user signed in here, so the account service and the page never disagree.
  logout: async () => {
    try {
      await openUrl(await invoke("logout", {}));
      removeAuthTokens();
      set({ isAuthenticated: false, authUser: null });
    } catch (error) {
      console.error("Failed to logout:", error);
      throw error;
    }
  },

  checkAuthStatus: async () => {
    try {
      const tokens = readAuthTokens();
      if (!tokens) {
        set({ isAuthenticated: false, authUser: null });
        return;
      }
      const user = tokens.id_token ? await invoke("decode_user_from_token", { idToken: tokens.id_token }) : null;
      set({ isAuthenticated: true, authUser: user ?? null });
    } catch (error) {
      console.error("Failed to check auth status:", error);
      set({ isAuthenticated: false, authUser: null });
    }
  },

  refreshToken: async () => {
    try {
      const tokens = readAuthTokens();
      if (!tokens) throw new Error("No tokens found in localStorage");
      if (!tokens.refresh_token) throw new Error("No refresh token available");
      const fresh = await invoke("refresh_access_token", { refreshToken: tokens.refresh_token });
      writeAuthTokens(fresh);
      return fresh;
    } catch (error) {
      console.error("Failed to refresh token:", error);
      removeAuthTokens();
      set({ isAuthenticated: false, authUser: null });
      throw error;
    }
  },

  getAuthMode: async () => {
    try {
      const mode = await invoke("get_current_auth_mode", {});
      set({ authMode: mode });
      return mode;
    } catch (error) {
      console.error("Failed to get auth mode:", error);
      return "managed";
    }
  },

  setAuthMode: async (mode) => {
    await invoke("set_authentication_mode", { mode }).catch(rethrow("Failed to set auth mode:"));
    set({ authMode: mode });
  },

  // Runs a backend call with the signed-in user's token. An expired token is refreshed once and
  // the call retried once; a refresh that cannot help signs the user out.
  executeWithTokenRefresh: async <T>(call: (token: string) => Promise<T>): Promise<T> => {
    if (get().authMode === "byok") return call("");
    const tokens = readAuthTokens();
    const token = bearerOf(tokens);
    if (!tokens || !token) throw new Error("NOT_AUTHENTICATED");
    try {
      return await call(token);
    } catch (error) {
      if (!errorText(error).includes("TOKEN_EXPIRED")) throw error;
    }
    console.log("Token expired, attempting to refresh...");
    if (!tokens.refresh_token) {
      await get()
        .logout()
        .catch(() => {});
      throw new Error(SESSION_EXPIRED);
    }
    try {
      await get().refreshToken();
      const fresh = readAuthTokens();
      if (!fresh) throw new Error("Failed to get new tokens after refresh");
      const freshToken = bearerOf(fresh) ?? "";
      console.log("Token refreshed successfully, retrying request...");
      return await call(freshToken);
    } catch (error) {
      console.error("Token refresh failed:", error);
      await get()
        .logout()
        .catch(() => {});
      throw new Error(SESSION_EXPIRED, { cause: error });
    }
  },
});

import type { AuthTokens } from "./types";

// Web storage is shared by both windows (same origin) and survives a restart.
export const AUTH_TOKENS_KEY = "auth_tokens";
export const LAST_UPDATE_CHECK_KEY = "lastUpdateCheck";

// The stored sign-in tokens, or null when none are stored. An unreadable record throws:
// callers decide whether that signs the user out or is only logged.
export function readAuthTokens(): AuthTokens | null {
  const text = localStorage.getItem(AUTH_TOKENS_KEY);
  if (text === null) return null;
  return JSON.parse(text) as AuthTokens;
}

export function writeAuthTokens(tokens: AuthTokens): void {
  localStorage.setItem(AUTH_TOKENS_KEY, JSON.stringify(tokens));
}

export function removeAuthTokens(): void {
  localStorage.removeItem(AUTH_TOKENS_KEY);
}

// The token that authorises calls to the backend: the ID token, else the access token.
export function bearerOf(tokens: AuthTokens | null): string | null {
  return tokens?.id_token || tokens?.access_token || null;
}

import { useEffect, useRef, useState } from "react";
import { LoginScreen } from "../features/auth/LoginScreen";
import { clearSignInFailure } from "../features/auth/signInFailure";
import { ProfileCompletionDialog } from "../features/auth/ProfileCompletionDialog";
import { LibraryView } from "../features/library/LibraryView";
import { AnalyticsConsentDialog } from "../features/onboarding/AnalyticsConsentDialog";
import { useSessionEvents } from "../features/session/useSessionEvents";
import { MyToolsView } from "../features/tools/MyToolsView";
import { checkForUpdateOnStartup } from "../features/updates/updateCheck";
import { claudeBinaryPath, readClientInfo } from "../lib/api";
import { errorText, listen, pageReady } from "../lib/bridge";
import { pageLogger } from "../lib/pageLogger";
import { persistedStore } from "../lib/persistedStore";
import { useStore } from "../lib/store";
import { readAuthTokens } from "../lib/webStorage";
import { startLinks } from "./api";
import { hasStoredSignIn } from "./firstScreen";
import { redactLink, routeDeepLinks } from "./deepLinks";
import { InstallOverlay } from "./InstallOverlay";
import { SessionLayout } from "./SessionLayout";
import { setUpDependencies } from "./setUpDependencies";
import { TopBar } from "./TopBar";

const UPDATE_CHECK_DELAY_MS = 2_000;

// Start-up measurements read this mark: the first screen (sign-in or signed-in) is on screen.
const FIRST_PAINT_MARK = "lumivane-first-paint";

async function trackAppLaunch(): Promise<void> {
  const s = useStore.getState();
  try {
    await s.checkFirstRun();
    await s.initializeSettings();
    const { version, platform } = await readClientInfo();
    let claudePath = "";
    try {
      claudePath = await claudeBinaryPath();
    } catch (error) {
      pageLogger.warn("ANALYTICS", `Failed to get claude path: ${errorText(error)}`);
    }
    await s.sendAnalyticsEvent("app_launch", { version, platform, timestamp: Date.now(), claudePath });
    pageLogger.info("ANALYTICS", `App launch tracked - version: ${version}, platform: ${platform}`);
  } catch (error) {
    pageLogger.error("ANALYTICS", `Failed to track app launch: ${errorText(error)}`);
  }
}

async function refreshOnStartup(): Promise<void> {
  try {
    if (!readAuthTokens()?.refresh_token) return;
  } catch (error) {
    console.warn("Startup token check skipped:", error);
    return;
  }
  try {
    await useStore.getState().refreshToken();
  } catch {
    console.warn("Token refresh on startup failed, will retry when needed");
  }
}

// True when the store file holds no chosen access mode yet (or cannot be read).
async function accessModeMissing(): Promise<boolean> {
  try {
    const settings = await persistedStore.get<Record<string, unknown>>("settings");
    return !settings || typeof settings !== "object" || !("authMode" in settings);
  } catch {
    return true;
  }
}

export function AppRoot() {
  const isAuthenticated = useStore((s) => s.isAuthenticated);
  const currentView = useStore((s) => s.currentView);
  // The Claude Code run's events are handled here, whichever view is shown.
  // The run's stream lives in the session feature's own store: only the chat re-renders
  // for a stream message, not this root.
  useSessionEvents();

  const [consentOpen, setConsentOpen] = useState(false);
  const [profileOpen, setProfileOpen] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [installError, setInstallError] = useState<string | null>(null);
  const [installStatus, setInstallStatus] = useState<string | null>(null);
  // A returning user must not see the sign-in screen before the stored sign-in has been read:
  // until then the window shows neither screen. Without a stored sign-in there is nothing to wait for.
  const [signInRead, setSignInRead] = useState(() => !hasStoredSignIn());

  const started = useRef(false);
  const mounted = useRef(false);
  const updateTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // Start-up: the dependency, sign-in, first-run and update chain, and beside it the deep links.
  useEffect(() => {
    mounted.current = true;
    if (!started.current) {
      started.current = true;
      void (async () => {
        await setUpDependencies({
          setInstalling,
          setStatus: setInstallStatus,
          setError: setInstallError,
        });
        await useStore.getState().checkAuthStatus();
        // Signed out after all: a list asked for now would be old by the next sign-in.
        if (!useStore.getState().isAuthenticated) useStore.getState().takeToolsAskedAhead();
        if (mounted.current) setSignInRead(true);
        await refreshOnStartup();
        await trackAppLaunch();
        if (mounted.current)
          updateTimer.current = setTimeout(() => void checkForUpdateOnStartup(), UPDATE_CHECK_DELAY_MS);
      })();
    }

    startLinks()
      .then((urls) => {
        if (urls && urls.length > 0) return routeDeepLinks(urls);
      })
      .catch((error: unknown) => console.error("Failed to read the start's deep links:", error));
    const offNewUrl = listen<string[]>("deep-link://new-url", ({ payload }) => void routeDeepLinks(payload));
    const offReceived = listen<string>("deep-link-received", ({ payload }) => {
      pageLogger.info("DEEP LINK", `Received from single instance: ${redactLink(payload)}`);
      void routeDeepLinks([payload]);
    });
    // Links that arrived before the listeners were in place are delivered now.
    pageReady();

    return () => {
      mounted.current = false;
      clearTimeout(updateTimer.current);
      offNewUrl();
      offReceived();
    };
  }, []);

  const firstScreenShown = isAuthenticated || signInRead;
  useEffect(() => {
    if (!firstScreenShown) return;
    const frame = requestAnimationFrame(() => {
      if (performance.getEntriesByName(FIRST_PAINT_MARK).length === 0) performance.mark(FIRST_PAINT_MARK);
    });
    return () => cancelAnimationFrame(frame);
  }, [firstScreenShown]);

  // Onboarding after every sign-in: ask for consent when none is stored or no access mode is chosen.
  useEffect(() => {
    if (!isAuthenticated) return;
    let cancelled = false;
    (async () => {
      try {
        const [firstRun, noMode] = await Promise.all([useStore.getState().checkFirstRun(), accessModeMissing()]);
        if (!firstRun && !noMode) return;
        await useStore.getState().setAuthMode("managed");
        if (!cancelled) setConsentOpen(true);
      } catch (error) {
        console.error("Error checking onboarding status:", error);
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [isAuthenticated]);

  // The list asked for at start is for the view the first screen shows: once the user goes
  // elsewhere, the list's view asks again when it is shown.
  useEffect(
    () =>
      useStore.subscribe((s, prev) => {
        if (s.currentView !== prev.currentView && s.toolsAskedAhead) s.takeToolsAskedAhead();
      }),
    [],
  );

  // A failed sign-in is news only until the sign-in state changes.
  useEffect(
    () =>
      useStore.subscribe((s, prev) => {
        if (s.isAuthenticated !== prev.isAuthenticated) clearSignInFailure();
      }),
    [],
  );

  // A signed-in user without a name completes the profile first; checked whenever the sign-in
  // state or the user changes.
  useEffect(
    () =>
      useStore.subscribe((s, prev) => {
        if (s.isAuthenticated === prev.isAuthenticated && s.authUser === prev.authUser) return;
        if (s.isAuthenticated && s.authUser && !s.authUser.name?.trim()) {
          pageLogger.info("PROFILE", "User name is missing, showing profile completion dialog");
          setProfileOpen(true);
        }
      }),
    [],
  );

  const overlay = <InstallOverlay isInstalling={installing} error={installError} statusMessage={installStatus} />;

  if (!isAuthenticated) {
    return (
      <>
        {signInRead ? <LoginScreen /> : <div className="min-h-screen bg-base-200" data-testid="start-blank" />}
        {overlay}
      </>
    );
  }

  return (
    <div className="h-screen flex flex-col bg-base-200 text-base-content">
      <TopBar />
      <main className="flex-1 min-h-0 flex flex-col overflow-auto">
        {currentView === "generate" ? <SessionLayout /> : currentView === "library" ? <LibraryView /> : <MyToolsView />}
      </main>
      {/* Both dialogs may be open; the profile, drawn later, lies on top and is answered first. The
          consent never waits for it: the profile dialog draws nothing when there is no ID token. */}
      <AnalyticsConsentDialog isOpen={consentOpen} onComplete={() => setConsentOpen(false)} />
      {profileOpen && <ProfileDialog onDone={() => setProfileOpen(false)} />}
      {overlay}
    </div>
  );
}

// The ID token of the stored sign-in: undefined without a readable record, null when the record
// has none.
function storedIdToken(): string | null | undefined {
  try {
    const tokens = readAuthTokens();
    return tokens ? (tokens.id_token ?? null) : undefined;
  } catch {
    return undefined;
  }
}

// The profile request is authorised with the ID token; without one there is nothing to send.
function ProfileDialog({ onDone }: { onDone: () => void }) {
  const idToken = storedIdToken();
  // Said once while the dialog waits, not on every render of the window.
  const missing = idToken === null || idToken === "";
  useEffect(() => {
    if (missing) console.warn("No ID token available for profile update");
  }, [missing]);
  if (!idToken) return null;
  return (
    <ProfileCompletionDialog
      accessToken={idToken}
      onComplete={(name) => {
        pageLogger.info("PROFILE", `Profile completed with name: ${name}`);
        onDone();
      }}
    />
  );
}

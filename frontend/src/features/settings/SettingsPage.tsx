import { type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { claudeBinaryPath, downloadAndInstallUpdate, findUpdate, restartApp } from "../../lib/api";
import { errorText, pageReady } from "../../lib/bridge";
import type { AnalyticsState } from "../../lib/types";
import { LAST_UPDATE_CHECK_KEY } from "../../lib/webStorage";
import { AboutSection, type UpdateState } from "./AboutSection";
import { AccessModeSection } from "./AccessModeSection";
import { AnalyticsSection } from "./AnalyticsSection";
import { ApiTokensSection } from "./ApiTokensSection";
import { listClaudeInstallations, loadAnalyticsState, saveAnalyticsState, saveClaudeBinaryPath } from "./api";
import { ClaudeInstallationPicker } from "./ClaudeInstallationPicker";
import type { ClaudeInstallation } from "./installations";

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title}>
      <h2 className="mb-2 text-lg font-semibold">{title}</h2>
      <div className="rounded-box bg-base-100 p-5 shadow-sm">{children}</div>
    </section>
  );
}

const NO_UPDATE: UpdateState = { version: null, checking: false, updating: false, installed: false, error: null };

// Every change is written to the back end at once; there is nothing to save or cancel as a whole.
// The page reloads everything each time the window opens.
export function SettingsPage() {
  const [currentPath, setCurrentPath] = useState<string | null>(null);
  const [analyticsState, setAnalyticsState] = useState<AnalyticsState>("unset");
  const [showInstallationPicker, setShowInstallationPicker] = useState(false);
  const [update, setUpdate] = useState<UpdateState>(NO_UPDATE);
  // Optimistic changes roll back to what was shown when they were made, read without waiting
  // for a render.
  const pathRef = useRef(currentPath);
  const analyticsRef = useRef(analyticsState);

  const showPath = (path: string | null) => {
    pathRef.current = path;
    setCurrentPath(path);
  };
  const showAnalytics = (state: AnalyticsState) => {
    analyticsRef.current = state;
    setAnalyticsState(state);
  };

  useEffect(() => {
    pageReady();
    let live = true;
    // All or nothing: a page that cannot learn all three shows none of them.
    Promise.all([claudeBinaryPath(), loadAnalyticsState(), listClaudeInstallations()])
      .then(([path, state, installations]) => {
        if (!live) return;
        showPath(path);
        showAnalytics(state);
        setShowInstallationPicker((installations?.length ?? 0) > 1);
      })
      .catch((error: unknown) => console.error("Failed to initialize settings:", error));
    return () => {
      live = false;
    };
  }, []);

  const chooseInstallation = useCallback(async (installation: ClaudeInstallation) => {
    const former = pathRef.current;
    if (installation.path === former) return;
    showPath(installation.path);
    try {
      await saveClaudeBinaryPath(installation.path);
    } catch (error) {
      console.error("Failed to save Claude binary path:", error);
      showPath(former);
    }
  }, []);

  const toggleAnalytics = async (enabled: boolean) => {
    const former = analyticsRef.current;
    const state = enabled ? "enabled" : "disabled";
    showAnalytics(state);
    try {
      await saveAnalyticsState(state);
    } catch (error) {
      console.error("Failed to set analytics state:", error);
      showAnalytics(former);
    }
  };

  const checkForUpdates = async () => {
    setUpdate((u) => ({ ...u, checking: true, error: null }));
    try {
      const version = await findUpdate();
      setUpdate((u) => ({ ...u, version }));
      localStorage.setItem(LAST_UPDATE_CHECK_KEY, new Date().toISOString());
    } catch (error) {
      console.error("Failed to check for updates:", error);
    } finally {
      setUpdate((u) => ({ ...u, checking: false }));
    }
  };

  const installUpdate = async () => {
    setUpdate((u) => ({ ...u, updating: true, error: null }));
    try {
      await downloadAndInstallUpdate();
      setUpdate((u) => ({ ...u, installed: true }));
    } catch (error) {
      console.error("Failed to download and install update:", error);
      setUpdate((u) => ({ ...u, error: errorText(error) }));
    } finally {
      setUpdate((u) => ({ ...u, updating: false }));
    }
  };

  const restart = () => {
    restartApp().catch((error: unknown) => console.error("Failed to restart app:", error));
  };

  return (
    <main className="min-h-screen bg-base-200 p-6">
      <div className="mx-auto max-w-2xl space-y-6">
        {showInstallationPicker && (
          <Section title="Tool Generation">
            <ClaudeInstallationPicker selectedPath={currentPath} onSelect={chooseInstallation} />
          </Section>
        )}
        <Section title="Access Mode">
          <AccessModeSection />
        </Section>
        <Section title="API Tokens">
          <ApiTokensSection />
        </Section>
        <Section title="Analytics">
          <AnalyticsSection state={analyticsState} onToggle={(enabled) => void toggleAnalytics(enabled)} />
        </Section>
        <Section title="About">
          <AboutSection
            update={update}
            onCheck={() => void checkForUpdates()}
            onInstall={() => void installUpdate()}
            onRestart={restart}
          />
        </Section>
      </div>
    </main>
  );
}

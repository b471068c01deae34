import { Building2, Info, KeyRound } from "lucide-react";
import { type ReactNode, useEffect, useState } from "react";
import { useStore } from "../../lib/store";
import type { AuthMode } from "../../lib/types";
import { loadAuthMode } from "./api";
import { openLink, settingsLinks } from "./links";

interface CardProps {
  mode: AuthMode;
  active: boolean;
  disabled: boolean;
  icon: ReactNode;
  title: ReactNode;
  text: string;
  onChoose: (mode: AuthMode) => void;
}

function ModeCard({ mode, active, disabled, icon, title, text, onChoose }: CardProps) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={active}
      data-mode={mode}
      disabled={disabled}
      onClick={() => onChoose(mode)}
      className={`flex w-full items-start gap-3 rounded-box border-2 p-4 text-left transition-colors disabled:cursor-not-allowed disabled:opacity-60 ${
        active ? "border-primary bg-primary/10" : "border-base-300 hover:border-base-content/30"
      }`}
    >
      <span className={`mt-0.5 shrink-0 ${active ? "text-primary" : "text-base-content/60"}`}>{icon}</span>
      <span className="flex-1">
        <span className="flex flex-wrap items-center gap-2 font-semibold">
          {title}
          {active && <span className="badge badge-primary badge-sm">Current</span>}
        </span>
        <span className="mt-1 block text-sm text-base-content/70">{text}</span>
      </span>
      <span
        aria-hidden
        className={`mt-1 flex h-5 w-5 shrink-0 items-center justify-center rounded-full border-2 ${
          active ? "border-primary" : "border-base-content/30"
        }`}
      >
        {active && <span className="h-2.5 w-2.5 rounded-full bg-primary" />}
      </span>
    </button>
  );
}

export function AccessModeSection() {
  const setAuthMode = useStore((s) => s.setAuthMode);
  const [mode, setMode] = useState<AuthMode>("managed");
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    loadAuthMode()
      .then((answer) => {
        if (live) setMode(answer);
      })
      .catch((failure: unknown) => {
        console.error("Failed to load auth mode:", failure);
        if (live) setError("Failed to load authentication settings");
      })
      .finally(() => {
        if (live) setLoading(false);
      });
    return () => {
      live = false;
    };
  }, []);

  const choose = async (next: AuthMode) => {
    if (next === mode || saving) return;
    const former = mode;
    setSaving(true);
    setError(null);
    setMode(next);
    try {
      // The store action writes "Failed to set auth mode:" to the console itself.
      await setAuthMode(next);
    } catch {
      setError("Failed to update authentication mode");
      setMode(former);
    } finally {
      setSaving(false);
    }
  };

  if (loading) {
    return (
      <div className="space-y-3" data-testid="access-mode-loading">
        <div className="h-20 animate-pulse rounded-box bg-base-300" />
        <div className="h-20 animate-pulse rounded-box bg-base-300" />
      </div>
    );
  }

  return (
    <div className="space-y-3">
      {error && (
        <div role="alert" className="alert alert-error alert-soft">
          <span>{error}</span>
        </div>
      )}
      <div role="radiogroup" aria-label="Access Mode" className="space-y-3">
        <ModeCard
          mode="managed"
          active={mode === "managed"}
          disabled={saving}
          icon={<Building2 className="h-5 w-5" />}
          title="Managed Mode"
          text="Lumivane subscription manages everything for you. Just log in and you're ready to go."
          onChoose={choose}
        />
        <ModeCard
          mode="byok"
          active={mode === "byok"}
          disabled={saving}
          icon={<KeyRound className="h-5 w-5" />}
          title={
            <>
              BYOK Mode <span className="text-xs font-normal text-base-content/75">(Bring Your Own Key)</span>
            </>
          }
          text="Use your own Claude subscription or API key. You manage authentication and costs directly."
          onChoose={choose}
        />
      </div>
      {saving && (
        <div className="flex items-center gap-2 text-sm text-base-content/70">
          <span className="loading loading-spinner loading-xs" />
          Saving...
        </div>
      )}
      {mode === "byok" && (
        <div role="alert" className="alert alert-info alert-soft items-start">
          <Info className="h-5 w-5 shrink-0" />
          <div className="space-y-1">
            <h3 className="font-semibold">Setup Required</h3>
            <p className="text-sm text-base-content/80">
              To use BYOK mode, you need to authenticate Claude Code in your terminal.
            </p>
            <button
              type="button"
              className="btn btn-info btn-sm mt-1"
              onClick={() => openLink(settingsLinks.claudeCodeQuickstart())}
            >
              View Setup Instructions →
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

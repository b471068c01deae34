import { Check, ShieldCheck } from "lucide-react";
import { useState } from "react";
import { Modal } from "../../components/Modal";
import { Spinner } from "../../components/Spinner";
import { useStore } from "../../lib/store";

const PROMISES = [
  "No personal information or file contents collected",
  "All data is anonymous with random IDs",
  "You can disable analytics at any time in Settings",
];

export function AnalyticsConsentDialog({ isOpen, onComplete }: { isOpen: boolean; onComplete: () => void }) {
  const setAnalyticsState = useStore((s) => s.setAnalyticsState);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  async function choose(enabled: boolean) {
    setSaving(true);
    setError(null);
    try {
      await setAnalyticsState(enabled ? "enabled" : "disabled");
      onComplete();
    } catch (e) {
      console.error("Failed to set analytics:", e);
      setError("Failed to save analytics preference. Please try again.");
    } finally {
      setSaving(false);
    }
  }

  return (
    <Modal
      open={isOpen}
      title={
        <>
          <ShieldCheck className="w-6 h-6 text-primary" aria-hidden="true" /> Help Improve Lumivane
        </>
      }
      actions={
        <>
          <button type="button" className="btn btn-ghost" disabled={saving} onClick={() => choose(false)}>
            No Thanks
          </button>
          <button type="button" className="btn btn-primary" disabled={saving} onClick={() => choose(true)}>
            {saving ? (
              <>
                <Spinner /> Saving...
              </>
            ) : (
              <>
                <Check className="w-4 h-4" aria-hidden="true" /> Enable Analytics
              </>
            )}
          </button>
        </>
      }
    >
      <p className="py-3">
        Would you like to help us improve Lumivane by sharing anonymous usage data? You can change your decision later
        in Settings.
      </p>
      <div className="rounded-box bg-base-200 p-4">
        <p className="font-semibold mb-2">Your privacy is protected</p>
        <ul className="flex flex-col gap-1.5 text-sm">
          {PROMISES.map((text) => (
            <li key={text} className="flex items-start gap-2">
              <Check className="w-4 h-4 mt-0.5 text-success shrink-0" aria-hidden="true" />
              {text}
            </li>
          ))}
        </ul>
      </div>
      {error && (
        <div role="alert" className="alert alert-error mt-3 text-sm">
          {error}
        </div>
      )}
    </Modal>
  );
}

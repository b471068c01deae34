import { Check } from "lucide-react";
import type { AnalyticsState } from "../../lib/types";

interface Props {
  state: AnalyticsState;
  onToggle: (enabled: boolean) => void;
}

const PROMISES = [
  "No personal information or file contents collected",
  "All data is anonymous with random IDs",
  "You can disable detailed analytics at any time",
];

export function AnalyticsSection({ state, onToggle }: Props) {
  return (
    <div className="space-y-4">
      <label className="flex cursor-pointer items-center justify-between gap-3">
        <span className="font-medium">Help improve Lumivane</span>
        <input
          type="checkbox"
          className="toggle toggle-primary"
          checked={state === "enabled"}
          onChange={(e) => onToggle(e.target.checked)}
        />
      </label>
      <div className="rounded-box bg-base-200 p-4">
        <h3 className="mb-2 text-sm font-semibold">Your privacy is protected</h3>
        <ul className="space-y-1 text-sm text-base-content/80">
          {PROMISES.map((line) => (
            <li key={line} className="flex items-center gap-2">
              <Check className="h-4 w-4 shrink-0 text-success" />
              {line}
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}

import { useCallback, useEffect, useState } from "react";
import { listClaudeInstallations } from "./api";
import { type ClaudeInstallation, defaultChoice, installationLabel, selectedInstallation } from "./installations";

interface Props {
  selectedPath: string | null;
  onSelect: (installation: ClaudeInstallation) => void;
}

const LOAD_FAILED = "Failed to load Claude installations";

export function ClaudeInstallationPicker({ selectedPath, onSelect }: Props) {
  const [installations, setInstallations] = useState<ClaudeInstallation[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  // Only used while the page gives no path of its own; otherwise the selection follows it.
  const [chosenPath, setChosenPath] = useState<string | null>(null);

  const fetchList = useCallback(
    () =>
      listClaudeInstallations()
        .then(
          (answer) => {
            setInstallations(answer ?? []);
            setLoadError(null);
          },
          (error: unknown) => {
            console.error("Failed to load Claude installations:", error);
            // The back end rejects with plain texts; only a fault of the page itself has a message.
            setLoadError(error instanceof Error ? error.message : LOAD_FAILED);
          },
        )
        .finally(() => setLoading(false)),
    [],
  );

  useEffect(() => {
    void fetchList();
  }, [fetchList]);

  const retry = () => {
    setLoading(true);
    void fetchList();
  };

  const fallback = defaultChoice(installations, selectedPath);
  const selected = selectedInstallation(installations, selectedPath ?? chosenPath) ?? fallback;

  useEffect(() => {
    if (fallback) onSelect(fallback);
    // The default is reported when the list or the path changes, not for a new callback.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [fallback?.path]);

  if (loading) {
    return (
      <div className="flex justify-center py-2" data-testid="installations-loading">
        <span className="loading loading-spinner loading-sm" />
      </div>
    );
  }

  if (loadError !== null) {
    return (
      <div role="alert" className="alert alert-error alert-soft">
        <span>{loadError}</span>
        <button type="button" className="btn btn-sm" onClick={retry}>
          Retry
        </button>
      </div>
    );
  }

  const choose = (path: string) => {
    const installation = installations.find((entry) => entry.path === path);
    if (!installation) return;
    setChosenPath(installation.path);
    onSelect(installation);
  };

  return (
    <div className="space-y-2">
      <div className="flex items-center gap-2">
        <label htmlFor="claude-installation" className="text-sm font-medium">
          Select Claude Code
        </label>
        {selected && <span className="badge badge-ghost badge-sm">{selected.installation_type}</span>}
      </div>
      <select
        id="claude-installation"
        className="select select-bordered w-full"
        value={selected?.path ?? ""}
        onChange={(event) => choose(event.target.value)}
      >
        <option value="" disabled>
          Choose Claude installation
        </option>
        {installations.map((installation) => (
          <option key={installation.path} value={installation.path}>
            {installationLabel(installation)}
          </option>
        ))}
      </select>
      {selected && (
        <p className="text-xs text-base-content/70 break-all">
          Path: <span className="font-mono">{selected.path}</span>
        </p>
      )}
    </div>
  );
}

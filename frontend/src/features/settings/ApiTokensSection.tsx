import { Eye, EyeOff, Plus, Trash2 } from "lucide-react";
import { type FormEvent, useCallback, useEffect, useState } from "react";
import { deleteApiToken, loadApiTokens, saveApiToken } from "./api";
import { maskToken } from "./maskToken";

type Tokens = Record<string, string>;

function ErrorAlert({ text }: { text: string }) {
  return (
    <div role="alert" className="alert alert-error alert-soft">
      <span>{text}</span>
    </div>
  );
}

export function ApiTokensSection() {
  const [tokens, setTokens] = useState<Tokens>({});
  const [loadError, setLoadError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [name, setName] = useState("");
  const [value, setValue] = useState("");
  const [revealed, setRevealed] = useState<ReadonlySet<string>>(new Set());

  const load = useCallback(
    () =>
      loadApiTokens().then(
        (answer) => {
          setTokens(answer ?? {});
          setLoadError(null);
        },
        (failure: unknown) => {
          console.error("Failed to load API tokens:", failure);
          setLoadError("Failed to load API tokens");
        },
      ),
    [],
  );

  useEffect(() => {
    void load();
  }, [load]);

  const closeForm = () => {
    setAdding(false);
    setName("");
    setValue("");
    setError(null);
  };

  const save = async (event: FormEvent) => {
    event.preventDefault();
    const key = name.trim();
    const token = value.trim();
    if (!key || !token) {
      setError("Both name and value are required");
      return;
    }
    try {
      await saveApiToken(key, token);
      await load();
      closeForm();
    } catch (failure) {
      console.error("Failed to add API token:", failure);
      setError("Failed to add API token");
    }
  };

  const remove = async (key: string) => {
    try {
      await deleteApiToken(key);
      await load();
      setRevealed((current) => {
        const next = new Set(current);
        next.delete(key);
        return next;
      });
    } catch (failure) {
      console.error("Failed to delete API token:", failure);
      setError("Failed to delete API token");
    }
  };

  const toggleReveal = (key: string) =>
    setRevealed((current) => {
      const next = new Set(current);
      if (!next.delete(key)) next.add(key);
      return next;
    });

  const entries = Object.entries(tokens);

  return (
    <div className="space-y-4">
      <div className="flex items-center justify-between gap-3">
        <p className="text-sm text-base-content/70">Store API tokens for third-party services used by your tools</p>
        {!adding && (
          <button type="button" className="btn btn-primary btn-sm shrink-0" onClick={() => setAdding(true)}>
            <Plus className="h-4 w-4" />
            Add Token
          </button>
        )}
      </div>

      {loadError && <ErrorAlert text={loadError} />}
      {error && !adding && <ErrorAlert text={error} />}

      {adding && (
        <form className="space-y-3 rounded-box border border-base-300 p-4" onSubmit={(e) => void save(e)}>
          <label className="block space-y-1">
            <span className="text-sm font-medium">Token Name</span>
            <input
              type="text"
              name="token-name"
              className="input input-bordered w-full"
              placeholder="e.g., gemini_api_key"
              value={name}
              onChange={(e) => setName(e.target.value)}
              autoFocus
            />
          </label>
          <label className="block space-y-1">
            <span className="text-sm font-medium">Token Value</span>
            <input
              type="password"
              name="token-value"
              className="input input-bordered w-full"
              placeholder="Enter API token"
              value={value}
              onChange={(e) => setValue(e.target.value)}
              autoComplete="off"
            />
          </label>
          {error && <ErrorAlert text={error} />}
          <div className="flex justify-end gap-2">
            <button type="button" className="btn btn-ghost btn-sm" onClick={closeForm}>
              Cancel
            </button>
            <button type="submit" className="btn btn-primary btn-sm">
              Save
            </button>
          </div>
        </form>
      )}

      {entries.length === 0 ? (
        <p className="py-2 text-center text-sm text-base-content/75">No API tokens stored</p>
      ) : (
        <ul className="divide-y divide-base-300">
          {entries.map(([key, token]) => {
            const shown = revealed.has(key);
            return (
              <li key={key} className="flex items-center gap-3 py-2" data-token={key}>
                <div className="min-w-0 flex-1">
                  <div className="truncate font-medium">{key}</div>
                  <div className="truncate font-mono text-sm text-base-content/70" data-testid="token-value">
                    {shown ? token : maskToken(token)}
                  </div>
                </div>
                <button
                  type="button"
                  className="btn btn-ghost btn-sm btn-square"
                  title={shown ? "Hide token" : "Show token"}
                  aria-label={shown ? "Hide token" : "Show token"}
                  onClick={() => toggleReveal(key)}
                >
                  {shown ? <EyeOff className="h-4 w-4" /> : <Eye className="h-4 w-4" />}
                </button>
                <button
                  type="button"
                  className="btn btn-ghost btn-sm btn-square text-error"
                  title="Delete token"
                  aria-label="Delete token"
                  onClick={() => void remove(key)}
                >
                  <Trash2 className="h-4 w-4" />
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

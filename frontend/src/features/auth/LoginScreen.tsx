import { LogIn } from "lucide-react";
import { useState } from "react";
import { Spinner } from "../../components/Spinner";
import { errorText } from "../../lib/bridge";
import { useStore } from "../../lib/store";

export function LoginScreen() {
  const login = useStore((s) => s.login);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // The busy state stays after success: the sign-in finishes in the browser and comes back
  // through a deep link, which replaces this screen.
  async function start() {
    setBusy(true);
    setError(null);
    try {
      await login();
    } catch (e) {
      console.error("Login failed:", e);
      setError(errorText(e));
      setBusy(false);
    }
  }

  return (
    <main className="min-h-screen flex flex-col items-center justify-center gap-6 p-6 bg-gradient-to-br from-primary/15 via-base-200 to-secondary/15">
      <div className="card bg-base-100 border border-base-300 shadow-xl w-full max-w-sm">
        <div className="card-body items-center text-center gap-4">
          <div>
            <h1 className="text-4xl font-bold text-primary">Lumivane</h1>
            <p className="mt-1 text-base-content/70">Your AI-powered toolkit</p>
          </div>
          <h2 className="card-title text-2xl">Welcome</h2>
          {error && (
            <div role="alert" className="alert alert-error w-full text-left text-sm">
              <span className="break-words min-w-0">{error}</span>
            </div>
          )}
          <button type="button" className="btn btn-primary btn-wide w-full" disabled={busy} onClick={start}>
            {busy ? (
              <>
                <Spinner /> Opening login page...
              </>
            ) : (
              <>
                <LogIn className="w-5 h-5" aria-hidden="true" /> Log In / Sign Up
              </>
            )}
          </button>
        </div>
      </div>
      <p className="text-sm text-base-content/60">Need help? Contact your administrator.</p>
    </main>
  );
}

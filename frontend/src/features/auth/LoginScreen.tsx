import { LogIn } from "lucide-react";
import { useEffect, useState } from "react";
import { Spinner } from "../../components/Spinner";
import { errorText } from "../../lib/bridge";
import { useStore } from "../../lib/store";
import { clearSignInFailure, useSignInFailure } from "./signInFailure";

// How long the button stays busy after the browser has the sign-in page, unless the user comes
// back to the window or the sign-in comes back first: a sign-in abandoned in the browser must not
// leave the button disabled for good.
export const SIGN_IN_HOLD_MS = 15_000;

export function LoginScreen() {
  const login = useStore((s) => s.login);
  const [busy, setBusy] = useState(false);
  // True once the browser has the sign-in page and the screen waits for it to come back.
  const [handedOff, setHandedOff] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const callbackFailure = useSignInFailure((s) => s.text);

  useEffect(() => clearSignInFailure, []);

  // The wait ends when the user returns to the window (the browser had the focus) or after a while.
  useEffect(() => {
    if (!handedOff) return;
    let left = !document.hasFocus();
    const end = () => {
      setBusy(false);
      setHandedOff(false);
    };
    const onBlur = () => (left = true);
    const onFocus = () => {
      if (left) end();
    };
    const timer = setTimeout(end, SIGN_IN_HOLD_MS);
    window.addEventListener("blur", onBlur);
    window.addEventListener("focus", onFocus);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("blur", onBlur);
      window.removeEventListener("focus", onFocus);
    };
  }, [handedOff]);

  // Each press starts a new sign-in: the back-end makes a new verifier for it, so a sign-in that
  // failed or was left in the browser never blocks the next one.
  async function start() {
    setBusy(true);
    setHandedOff(false);
    setError(null);
    clearSignInFailure();
    try {
      await login();
      setHandedOff(true);
    } catch (e) {
      console.error("Login failed:", e);
      setError(errorText(e));
      setBusy(false);
    }
  }

  const shown = error ?? callbackFailure;
  // A failed callback ends the wait at once (a new press clears the failure first).
  const waiting = busy && !callbackFailure;
  return (
    <main className="min-h-screen flex flex-col items-center justify-center gap-6 p-6 bg-gradient-to-br from-primary/15 via-base-200 to-secondary/15">
      <div className="card bg-base-100 border border-base-300 shadow-xl w-full max-w-sm">
        <div className="card-body items-center text-center gap-4">
          <div>
            <h1 className="text-4xl font-bold text-primary">Lumivane</h1>
            <p className="mt-1 text-base-content/80">Your AI-powered toolkit</p>
          </div>
          <h2 className="card-title text-2xl">Welcome</h2>
          {shown && (
            <div role="alert" className="alert alert-error w-full text-left text-sm">
              <span className="break-words min-w-0">{shown}</span>
            </div>
          )}
          <button type="button" className="btn btn-primary btn-wide w-full" disabled={waiting} onClick={start}>
            {waiting ? (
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
      <p className="text-sm text-base-content/80">Need help? Contact your administrator.</p>
    </main>
  );
}

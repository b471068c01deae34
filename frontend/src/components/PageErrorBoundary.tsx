import type { ReactNode } from "react";
import { ErrorBoundary, errorMessage } from "./ErrorBoundary";

function PageError({ error }: { error: unknown }) {
  return (
    <div className="min-h-screen flex items-center justify-center bg-base-200 text-base-content p-8" role="alert">
      <div className="max-w-lg space-y-3 text-center" data-testid="page-error">
        <h1 className="text-xl font-semibold">Something went wrong</h1>
        <p>This window ran into an error it could not recover from. Close it and open it again to go on.</p>
        <p className="font-mono text-sm text-base-content/70 break-words">{errorMessage(error).slice(0, 500)}</p>
      </div>
    </div>
  );
}

// The outermost boundary of a page: what fails below every nearer boundary leaves a readable
// message instead of a blank window.
export function PageErrorBoundary({ children }: { children: ReactNode }) {
  return (
    <ErrorBoundary category="PAGE ERROR" fallback={(error) => <PageError error={error} />}>
      {children}
    </ErrorBoundary>
  );
}

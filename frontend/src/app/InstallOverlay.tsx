import { TriangleAlert } from "lucide-react";
import { useRef } from "react";
import { useFocusLayer } from "../components/Modal";
import { Spinner } from "../components/Spinner";
import { manualInstallCommand, platformText } from "./setUpDependencies";

// Covers the whole window while Claude Code is installed; after a failure it stays until the
// program is restarted and offers the command to install by hand. It holds the keyboard above
// every dialog, so nothing behind it (the sign-in button) can be reached; Escape does not close it.
export function InstallOverlay({
  isInstalling,
  error,
  statusMessage,
}: {
  isInstalling: boolean;
  error: string | null;
  statusMessage: string | null;
}) {
  const shown = isInstalling || Boolean(error);
  const layer = useRef<HTMLDivElement>(null);
  useFocusLayer(layer, shown, { rank: 1 });
  if (!shown) return null;
  return (
    <div
      ref={layer}
      tabIndex={-1}
      aria-label={error ? "Installation Failed" : "Installing Dependencies"}
      className="outline-none fixed inset-0 z-[100] flex items-center justify-center bg-base-300/90 backdrop-blur-sm p-6"
      role="alertdialog"
      aria-modal="true"
      aria-live="polite"
    >
      <div className="card bg-base-100 border border-base-300 shadow-xl w-full max-w-lg">
        <div className="card-body items-center text-center gap-4">
          {error ? (
            <>
              <TriangleAlert className="w-12 h-12 text-error" aria-hidden="true" />
              <h2 className="card-title text-2xl">Installation Failed</h2>
              <p className="text-error whitespace-pre-wrap break-words max-h-32 overflow-auto w-full">{error}</p>
              <div className="w-full rounded-box bg-base-200 p-4 text-left text-sm flex flex-col gap-2">
                <p className="font-semibold">Manual Installation</p>
                <p>Please install Claude Code manually by running:</p>
                <code className="block font-mono text-xs bg-base-300 rounded px-3 py-2 overflow-x-auto whitespace-nowrap select-all">
                  {manualInstallCommand(platformText())}
                </code>
                <p>Then restart Lumivane.</p>
              </div>
            </>
          ) : (
            <>
              <Spinner size="lg" className="text-primary" />
              <h2 className="card-title text-2xl">Installing Dependencies</h2>
              {statusMessage && <p>{statusMessage}</p>}
              <p className="text-sm text-base-content/70">This may take a few moments</p>
            </>
          )}
        </div>
      </div>
    </div>
  );
}

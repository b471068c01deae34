// Placeholder of the settings window's page.
import { Settings } from "lucide-react";
import { useEffect } from "react";
import { errorText, pageReady } from "../../lib/bridge";
import { useAppVersion } from "../../lib/useAppVersion";

export function SettingsPage() {
  const version = useAppVersion();
  useEffect(() => pageReady(), []);

  return (
    <main className="min-h-screen bg-base-200 p-8">
      <div className="card bg-base-100 shadow">
        <div className="card-body">
          <h1 className="card-title">
            <Settings className="w-5 h-5" /> Lumivane Settings
          </h1>
          <p className="text-base-content/70" data-testid="version">
            {version.isSuccess && `Version ${version.data}`}
            {version.isError && errorText(version.error)}
          </p>
        </div>
      </div>
    </main>
  );
}

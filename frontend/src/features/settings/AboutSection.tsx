import { Download, RefreshCw, RotateCcw } from "lucide-react";
import { openLink, settingsLinks } from "./links";
import { PAGE_VERSION } from "./pageVersion";

export interface UpdateState {
  version: string | null;
  checking: boolean;
  updating: boolean;
  installed: boolean;
  error: string | null;
}

interface Props {
  update: UpdateState;
  onCheck: () => void;
  onInstall: () => void;
  onRestart: () => void;
}

const LINKS = [
  { text: "Help Center", url: settingsLinks.helpCenter },
  { text: "Terms of Use", url: settingsLinks.termsOfUse },
  { text: "Privacy Policy", url: settingsLinks.privacyPolicy },
];

export function AboutSection({ update, onCheck, onInstall, onRestart }: Props) {
  return (
    <div className="space-y-4">
      <div className="flex items-center justify-between gap-3">
        <div>
          <div className="text-lg font-semibold">Lumivane</div>
          <div className="flex flex-wrap items-center gap-2 text-sm text-base-content/70">
            <span data-testid="page-version">Version {PAGE_VERSION}</span>
            {update.version && <span className="badge badge-success badge-sm">v{update.version} available</span>}
          </div>
        </div>
        <div className="flex items-center gap-2">
          <button
            type="button"
            className="btn btn-ghost btn-sm btn-square"
            title="Check for updates"
            aria-label="Check for updates"
            disabled={update.checking || update.updating}
            onClick={onCheck}
          >
            <RefreshCw className={`h-4 w-4 ${update.checking ? "animate-spin" : ""}`} />
          </button>
          {update.version &&
            (update.installed ? (
              <button
                type="button"
                className="btn btn-primary btn-sm"
                title="Restart to apply update"
                onClick={onRestart}
              >
                <RotateCcw className="h-4 w-4" />
                Restart
              </button>
            ) : (
              <button
                type="button"
                className="btn btn-primary btn-sm"
                title="Download and install update"
                disabled={update.updating}
                onClick={onInstall}
              >
                {update.updating ? (
                  <>
                    <RefreshCw className="h-4 w-4 animate-spin" />
                    Updating...
                  </>
                ) : (
                  <>
                    <Download className="h-4 w-4" />
                    Update
                  </>
                )}
              </button>
            ))}
        </div>
      </div>
      {update.error && (
        <div role="alert" className="alert alert-error alert-soft">
          <span className="break-all">{update.error}</span>
        </div>
      )}
      <nav className="flex flex-wrap justify-center gap-x-6 gap-y-1 border-t border-base-300 pt-3 text-sm">
        {LINKS.map(({ text, url }) => (
          <a
            key={text}
            href={url()}
            className="link link-hover text-base-content/70"
            onClick={(event) => {
              event.preventDefault();
              openLink(url());
            }}
          >
            {text}
          </a>
        ))}
      </nav>
    </div>
  );
}

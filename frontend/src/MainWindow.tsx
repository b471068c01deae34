import { Link2 } from "lucide-react";
import { useEffect, useState } from "react";
import { errorText, invoke, listen, pageReady } from "./lib/bridge";
import { useAppVersion } from "./lib/useAppVersion";

export function MainWindow() {
  const version = useAppVersion();
  const [links, setLinks] = useState<string[]>([]);

  useEffect(() => {
    const unlisten = listen<string>("deep-link-received", ({ payload }) => {
      setLinks((current) => [...current, payload]);
    });
    invoke<string[] | null>("plugin:deep-link|get_current")
      .then((start) => {
        if (start) setLinks((current) => [...start, ...current]);
      })
      .catch(() => {});
    pageReady();
    return unlisten;
  }, []);

  return (
    <main className="min-h-screen bg-base-200 flex items-center justify-center p-8">
      <div className="card bg-base-100 shadow-xl w-full max-w-md">
        <div className="card-body items-center text-center">
          <img src="/lumivane-logo.svg" alt="" className="w-20 h-20" />
          <h1 className="card-title text-3xl" data-testid="product-name">
            Lumivane
          </h1>
          <p className="text-base-content/70" data-testid="version">
            {version.isSuccess && `Version ${version.data}`}
            {version.isError && errorText(version.error)}
          </p>
          {links.length > 0 && (
            <ul className="mt-4 w-full text-left text-sm" data-testid="deep-links">
              {links.map((link, i) => (
                <li key={i} className="flex items-center gap-2 break-all">
                  <Link2 className="w-4 h-4 shrink-0" />
                  {link}
                </li>
              ))}
            </ul>
          )}
        </div>
      </div>
    </main>
  );
}

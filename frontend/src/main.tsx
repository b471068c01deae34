// Start-up measurements look for this mark: the first statement of the main page's script.
performance.mark("lumivane:script-start");

import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./app/AppRoot";
import { PageErrorBoundary } from "./components/PageErrorBoundary";
import { askFirstScreenAhead } from "./app/firstScreen";
import "./index.css";
import { leaveOutMissingFamilies } from "./lib/fontStack";
import { createQueryClient } from "./lib/queryClient";

askFirstScreenAhead();

// Before anything is laid out: each text style of every screen would otherwise look up again
// the families of the page's font list that this system does not have. The code font's list
// (code blocks, paths) waits until the first screen is painted: trying its families costs the
// start a few milliseconds, and the first screen has next to no code text.
leaveOutMissingFamilies(document.documentElement, "--font-sans");
requestAnimationFrame(() => setTimeout(() => leaveOutMissingFamilies(document.documentElement, "--font-mono")));

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <PageErrorBoundary>
      <QueryClientProvider client={createQueryClient()}>
        <AppRoot />
      </QueryClientProvider>
    </PageErrorBoundary>
  </StrictMode>,
);

import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { PageErrorBoundary } from "./components/PageErrorBoundary";
import "./index.css";
import { SettingsPage } from "./features/settings/SettingsPage";
import { createQueryClient } from "./lib/queryClient";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <PageErrorBoundary>
      <QueryClientProvider client={createQueryClient()}>
        <SettingsPage />
      </QueryClientProvider>
    </PageErrorBoundary>
  </StrictMode>,
);

import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { createQueryClient } from "./lib/query";
import { SettingsWindow } from "./SettingsWindow";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <QueryClientProvider client={createQueryClient()}>
      <SettingsWindow />
    </QueryClientProvider>
  </StrictMode>,
);

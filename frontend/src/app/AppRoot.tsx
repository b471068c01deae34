import { useEffect, useRef, useState } from "react";
import { LibraryView } from "../features/library/LibraryView";
import { MyToolsView } from "../features/tools/MyToolsView";
import { pageReady } from "../lib/bridge";
import { useStore } from "../lib/store";
import type { ClaudeStreamMessage } from "../lib/types";
import { SessionLayout } from "./SessionLayout";
import { TopBar } from "./TopBar";

export function AppRoot() {
  const currentView = useStore((s) => s.currentView);
  const [streamMessages] = useState<ClaudeStreamMessage[]>([]);
  const capturedConclusionRef = useRef<string | null>(null);

  useEffect(() => pageReady(), []);

  return (
    <div className="h-screen flex flex-col bg-base-200 text-base-content">
      <TopBar />
      <main className="flex-1 min-h-0 flex flex-col overflow-auto">
        {currentView === "generate" ? (
          <SessionLayout streamMessages={streamMessages} capturedConclusionRef={capturedConclusionRef} />
        ) : currentView === "library" ? (
          <LibraryView />
        ) : (
          <MyToolsView />
        )}
      </main>
    </div>
  );
}

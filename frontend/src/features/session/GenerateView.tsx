// Placeholder of the session view: shows the tool opened for editing and the prepared input.
import type { RefObject } from "react";
import { useStore } from "../../lib/store";
import type { ClaudeStreamMessage } from "../../lib/types";

export interface GenerateViewProps {
  streamMessages: ClaudeStreamMessage[];
  capturedConclusionRef: RefObject<string | null>;
}

export function GenerateView(_props: GenerateViewProps) {
  const currentTool = useStore((s) => s.currentTool);
  const activeWorkspaceId = useStore((s) => s.activeWorkspaceId);
  const prefillInput = useStore((s) => s.prefillInput);
  return (
    <div className="flex-1 p-6 flex flex-col gap-3" data-testid="generate-view">
      <h2 className="text-lg font-semibold">{currentTool?.name ?? activeWorkspaceId ?? "New tool"}</h2>
      <textarea className="textarea w-full" aria-label="Message" readOnly value={prefillInput ?? ""} />
    </div>
  );
}

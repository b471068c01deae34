import { ArrowRight, CircleCheckBig } from "lucide-react";
import { ChatRowBoundary } from "./ChatRowBoundary";
import { MarkdownContent } from "./MarkdownContent";

export function PlanCard({
  planContent,
  onGenerate,
  isGenerating,
}: {
  planContent: string;
  onGenerate: () => void;
  isGenerating: boolean;
}) {
  return (
    <ChatRowBoundary text={planContent}>
      <div className="rounded-box border border-info/40 bg-info/10 p-4 space-y-3" data-testid="plan-card">
        <div className="flex items-center gap-3">
          <div className="w-10 h-10 rounded-full bg-info/20 text-info flex items-center justify-center shrink-0">
            <CircleCheckBig className="w-5 h-5" />
          </div>
          <div>
            <h3 className="font-semibold">📋 Plan Ready</h3>
            <p className="text-sm text-base-content/70">Review the implementation plan below</p>
          </div>
        </div>
        <div className="rounded-box bg-white dark:bg-slate-800 p-4 text-base-content" data-testid="plan-content">
          <MarkdownContent content={planContent} />
        </div>
        <div className="flex justify-end">
          <button
            type="button"
            className="btn btn-success"
            onClick={onGenerate}
            disabled={isGenerating}
            data-testid="execute-plan"
          >
            {isGenerating ? (
              <>
                <span className="loading loading-spinner loading-xs" />
                Executing...
              </>
            ) : (
              <>
                Execute Plan
                <ArrowRight className="w-4 h-4" />
              </>
            )}
          </button>
        </div>
      </div>
    </ChatRowBoundary>
  );
}

import { Loader2 } from "lucide-react";
import { ChatRowBoundary } from "./ChatRowBoundary";
import { clipEndForDisplay } from "./renderBudget";
import { Bounded } from "./Bounded";
import { TaskListCard } from "./TaskListCard";
import { normalizeTodos } from "./todos";

// The progress text is redrawn with every piece of a run's answer: only its end, the text
// being written now, is shown, so a run that writes megabytes keeps the window responsive
// and a long text is seen to move. The whole answer is in the chat once the run ends.
const THINKING_SHOWN_CHARS = 4000;
export function ProgressBubble({
  thinking,
  todos: given,
  isInitializing,
}: {
  thinking?: string;
  todos?: unknown;
  isInitializing: boolean;
}) {
  const todos = normalizeTodos(given);
  const hasTodos = todos !== undefined && todos.length > 0;
  const clip = clipEndForDisplay(typeof thinking === "string" ? thinking : "", THINKING_SHOWN_CHARS);
  const text = clip.hidden > 0 ? `…${clip.shown}` : clip.shown;
  return (
    <ChatRowBoundary text={text}>
      <div className="flex items-start gap-3" data-testid="progress-bubble">
        <div className="avatar placeholder">
          <div className="w-8 h-8 rounded-full bg-base-300 flex items-center justify-center">
            <Loader2 className="w-4 h-4 animate-spin" aria-hidden />
          </div>
        </div>
        <div className="max-w-[80%] min-w-0 rounded-box bg-base-100 border border-base-300 px-4 py-3 space-y-2">
          {text && (
            <p className="italic text-base-content/60 whitespace-pre-wrap break-words" data-testid="progress-thinking">
              💭 <Bounded text={text} />
            </p>
          )}
          {hasTodos && <TaskListCard todos={todos} />}
          {!text &&
            !hasTodos &&
            (isInitializing ? (
              <p className="text-base-content/70">🚀 Starting generation...</p>
            ) : (
              <p className="flex items-center gap-2 text-base-content/70">
                <span className="loading loading-spinner loading-xs" />
                Generating response...
              </p>
            ))}
        </div>
      </div>
    </ChatRowBoundary>
  );
}

import { Loader2 } from "lucide-react";
import { TaskListCard } from "./TaskListCard";
import type { TodoItem } from "./types";

export function ProgressBubble({
  thinking,
  todos,
  isInitializing,
}: {
  thinking?: string;
  todos?: TodoItem[];
  isInitializing: boolean;
}) {
  const hasTodos = Array.isArray(todos) && todos.length > 0;
  return (
    <div className="flex items-start gap-3" data-testid="progress-bubble">
      <div className="avatar placeholder">
        <div className="w-8 h-8 rounded-full bg-base-300 flex items-center justify-center">
          <Loader2 className="w-4 h-4 animate-spin" aria-hidden />
        </div>
      </div>
      <div className="max-w-[80%] rounded-box bg-base-100 border border-base-300 px-4 py-3 space-y-2">
        {thinking && (
          <p className="italic text-base-content/60 whitespace-pre-wrap break-words" data-testid="progress-thinking">
            💭 {thinking}
          </p>
        )}
        {hasTodos && <TaskListCard todos={todos} />}
        {!thinking &&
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
  );
}

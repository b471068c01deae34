import { Circle, CircleCheck, Clock, ListChecks } from "lucide-react";
import { normalizeTodos } from "./todos";

function StatusIcon({ status }: { status: string }) {
  switch (status) {
    case "completed":
      return <CircleCheck className="w-4 h-4 shrink-0 text-success" aria-label="completed" />;
    case "in_progress":
      return <Clock className="w-4 h-4 shrink-0 text-info animate-pulse" aria-label="in progress" />;
    case "pending":
      return <Circle className="w-4 h-4 shrink-0 text-base-content/30" aria-label="pending" />;
    default:
      return <span className="w-4 h-4 shrink-0" />;
  }
}

// `todos` is the list as Claude Code sent it; items it cannot show are left out.
export function TaskListCard({ todos: given }: { todos: unknown }) {
  const todos = normalizeTodos(given) ?? [];
  const done = todos.filter((t) => t.status === "completed").length;
  const percent = todos.length === 0 ? 0 : (done / todos.length) * 100;
  return (
    <div className="rounded-box border border-base-300 bg-base-100 p-3 text-sm" data-testid="task-list">
      <div className="flex items-center gap-2 font-medium">
        <ListChecks className="w-4 h-4" />
        <span>Task List</span>
        <span className="ml-auto text-xs text-base-content/60" data-testid="task-count">
          {done}/{todos.length} completed
        </span>
      </div>
      <div className="mt-2 h-1.5 w-full rounded-full bg-base-300 overflow-hidden">
        <div
          className="h-full rounded-full bg-success transition-[width]"
          style={{ width: `${percent}%` }}
          data-testid="task-progress"
        />
      </div>
      <ul className="mt-2 space-y-1">
        {todos.map((todo, i) => (
          <li key={i} className="flex items-start gap-2">
            <span className="mt-0.5">
              <StatusIcon status={todo.status} />
            </span>
            <span
              className={
                todo.status === "completed"
                  ? "line-through text-base-content/70"
                  : todo.status === "in_progress"
                    ? "font-medium"
                    : ""
              }
            >
              {todo.status === "in_progress" && todo.activeForm ? todo.activeForm : todo.content}
            </span>
          </li>
        ))}
      </ul>
    </div>
  );
}

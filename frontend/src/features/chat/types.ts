// What the progress bubble of a running Claude Code session shows.

export type TodoStatus = "pending" | "in_progress" | "completed";

// One item of a TodoWrite task list.
export interface TodoItem {
  content: string;
  status: TodoStatus | string;
  activeForm?: string;
}

export interface StreamProgress {
  thinking?: string;
  todos?: TodoItem[];
}

import type { TodoItem } from "./types";

// A task list comes from Claude Code's TodoWrite call as Claude Code wrote it: the CLI passes
// the tool's input through unchecked, so an item may be null, its text an object, its
// in-progress form a list. Drawn as they are, such values stop the whole window; here they
// become text, and an item with no text at all is left out.

// Texts stay short enough to sit in one row of the card.
const MAX_TEXT = 2000;

function shown(value: unknown): string {
  let text: string;
  if (typeof value === "string") text = value;
  else if (typeof value === "number" || typeof value === "boolean" || typeof value === "bigint") text = String(value);
  else if (value === null || value === undefined) text = "";
  else {
    try {
      text = JSON.stringify(value) ?? "";
    } catch {
      text = "";
    }
  }
  return text.length > MAX_TEXT ? `${text.slice(0, MAX_TEXT)}…` : text;
}

// The task list of a TodoWrite input's `todos` (or of anything else: no list gives none).
export function normalizeTodos(todos: unknown): TodoItem[] | undefined {
  if (!Array.isArray(todos)) return undefined;
  const items: TodoItem[] = [];
  for (const raw of todos as unknown[]) {
    if (typeof raw !== "object" || raw === null || Array.isArray(raw)) continue;
    const item = raw as Record<string, unknown>;
    const content = shown(item.content);
    const activeForm = shown(item.activeForm);
    if (!content && !activeForm) continue;
    items.push({
      content: content || activeForm,
      status: typeof item.status === "string" ? item.status : "",
      ...(activeForm ? { activeForm } : {}),
    });
  }
  return items;
}

// The task list of a TodoWrite call's input.
export function todosOfInput(input: unknown): TodoItem[] | undefined {
  if (typeof input !== "object" || input === null) return undefined;
  return normalizeTodos((input as { todos?: unknown }).todos);
}

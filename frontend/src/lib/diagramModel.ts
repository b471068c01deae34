// How large a diagram is before it is laid out: the diagram process's page weighs each diagram
// it is asked for between the library's parse and its layout, and refuses one past the bound.

// Size of a diagram's parsed model (its nodes, edges, rows, tasks and what they hold) that is
// laid out; a larger one is shown as its source. The layout grows faster than the model.
export const DIAGRAM_MAX_MODEL = 400;

// The size of a parsed diagram: the entries of every collection its model hands out (nodes,
// edges, rows, tasks, messages...), and of the collections they hold, a few levels down. The
// model's getters are what the renderer calls too: one that takes long (a timeline of millions
// of days) takes long here, where the caller's time limit ends it.
export function modelSize(db: object, limit: number): number {
  let size = 0;
  const seen = new Set<unknown>();
  const walk = (value: unknown, depth: number) => {
    if (size > limit || depth > 3 || value === null || typeof value !== "object" || seen.has(value)) return;
    seen.add(value);
    if (Array.isArray(value)) {
      size += value.length;
      for (const item of value.slice(0, limit)) walk(item, depth + 1);
    } else if (value instanceof Map || value instanceof Set) {
      size += value.size;
      for (const item of [...value.values()].slice(0, limit)) walk(item, depth + 1);
    } else {
      for (const item of Object.values(value).slice(0, limit)) walk(item, depth + 1);
    }
  };
  const record = db as Record<string, unknown>;
  // Models are class instances as often as records: their getters sit on the prototype.
  const names = new Set<string>();
  for (let o: object | null = db; o && o !== Object.prototype; o = Object.getPrototypeOf(o))
    for (const name of Object.getOwnPropertyNames(o)) names.add(name);
  for (const name of names) {
    const getter = record[name];
    if (!/^get[A-Z]/.test(name) || typeof getter !== "function" || getter.length > 0) continue;
    if (/Config|Acc|Title|Direction|Theme|Styles?$/.test(name)) continue;
    try {
      walk((getter as () => unknown).call(db), 0);
    } catch {
      // A getter that needs arguments after all tells nothing.
    }
    if (size > limit) break;
  }
  return size;
}

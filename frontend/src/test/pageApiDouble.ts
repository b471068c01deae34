// A stand-in for the page API that the program injects (`window.__lumivane`), for page tests.
//
//   const api = installPageApiDouble({
//     is_first_run: false,                                   // a value answers every call
//     load_all_tools: () => [["t1", tool]],                  // a function gets the arguments
//     start_login: rejectWith("Failed to start login: x"),   // a rejection (a plain string)
//   });
//   api.answer("check_claude_installed", true);              // change the table later
//   ...render, click...
//   expect(api.callsOf("save_tool")).toEqual([{ workspaceId: "w1", tool }]);
//   api.emit("deep-link-received", "lumivane://auth/callback?code=x");
//
// Every call is recorded in order (`api.calls`). A command without an answer rejects with the
// shell's text "Command <name> not found". The store service ("plugin:store|...") is served from
// `api.storeFile` (an object: top-level key -> value), as the shell serves the shared store.
// `api.config` is exposed as the program's read-only page configuration. The double is
// removed after each test (src/test/setup.ts).

import type { EventMessage, PageApi } from "../lib/bridge";

export interface Rejection {
  readonly reject: unknown;
}

export type Answer = unknown | Rejection | ((args: Record<string, unknown>) => unknown);

export function rejectWith(error: unknown): Rejection {
  return { reject: error };
}

function isRejection(value: unknown): value is Rejection {
  return value !== null && typeof value === "object" && "reject" in value;
}

export interface PageApiDouble {
  calls: Array<{ name: string; args: Record<string, unknown> }>;
  storeFile: Record<string, unknown>;
  config: Record<string, unknown> | undefined;
  answer(name: string, answer: Answer): void;
  callsOf(name: string): Array<Record<string, unknown>>;
  names(): string[];
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}

// What the pages ask of the back-end as they start and log (the log line, the analytics event,
// the version and platform), answered as on a quiet start.
export const START_ANSWERS: Record<string, Answer> = {
  log_to_terminal: null,
  send_analytics_event: null,
  "plugin:app|version": "0.2.2",
  "plugin:os|platform": "linux",
};

export function installPageApiDouble(table: Record<string, Answer> = {}): PageApiDouble {
  const answers = new Map<string, Answer>(Object.entries(table));
  const listeners = new Map<string, Set<(m: EventMessage<unknown>) => void>>();
  const double: PageApiDouble = {
    calls: [],
    storeFile: {},
    config: undefined,
    answer: (name, answer) => void answers.set(name, answer),
    callsOf: (name) => double.calls.filter((c) => c.name === name).map((c) => c.args),
    names: () => double.calls.map((c) => c.name),
    emit(event, payload) {
      for (const handler of Array.from(listeners.get(event) ?? [])) handler({ event, payload });
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  };

  function storeService(name: string, args: Record<string, unknown>): unknown {
    const key = String(args.key);
    switch (name) {
      case "plugin:store|get":
        return key in double.storeFile ? structuredClone(double.storeFile[key]) : null;
      case "plugin:store|set":
        double.storeFile[key] = structuredClone(args.value);
        return null;
      default:
        return null;
    }
  }

  const api: PageApi = {
    invoke(name: string, args?: unknown) {
      const given = (args ?? {}) as Record<string, unknown>;
      // Arguments are copied as JSON, as the bridge does: later changes by the caller don't show.
      const recorded = JSON.parse(JSON.stringify(given)) as Record<string, unknown>;
      double.calls.push({ name, args: recorded });
      if (!answers.has(name) && name.startsWith("plugin:store|")) return Promise.resolve(storeService(name, given));
      if (!answers.has(name)) return Promise.reject(`Command ${name} not found`);
      try {
        let answer = answers.get(name);
        if (typeof answer === "function") answer = (answer as (a: Record<string, unknown>) => unknown)(recorded);
        if (isRejection(answer)) return Promise.reject(answer.reject);
        return Promise.resolve(answer);
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => void set.delete(handler);
    },
    ready: () => Promise.resolve(),
    get config() {
      return double.config;
    },
  };
  Object.defineProperty(window, "__lumivane", { value: api, configurable: true, writable: true });
  return double;
}

export function removePageApiDouble(): void {
  delete (window as { __lumivane?: unknown }).__lumivane;
}

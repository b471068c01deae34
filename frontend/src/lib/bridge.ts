// Typed access to the page API that the desktop shell injects before any page script runs.
// Rejections are plain strings: views show them or match on substrings.
import type { ArgsParam, CommandAnswer, CommandName } from "./commands";

export interface EventMessage<T> {
  event: string;
  payload: T;
}

export interface PageApi {
  invoke(name: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (message: EventMessage<unknown>) => void): () => void;
  ready(): Promise<void>;
  // Read-only settings of the program (lib/pageConfig.ts); absent in older shells.
  readonly config?: Readonly<Record<string, unknown>> & { libraryBaseUrl?: unknown; claudeInstallBaseUrl?: unknown };
}

declare global {
  interface Window {
    __lumivane?: PageApi;
  }
}

const NO_API = "The Lumivane page API is not available";

function pageApi(): PageApi | undefined {
  return typeof window === "undefined" ? undefined : window.__lumivane;
}

// Turns any rejection into the text the back-end sent.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// Calls a command of the command map (commands.ts): its arguments and answer are typed by name.
export function invoke<K extends CommandName>(name: K, ...args: ArgsParam<K>): Promise<CommandAnswer<K>>;
export function invoke(name: string, args: object = {}): Promise<unknown> {
  const api = pageApi();
  if (!api) return Promise.reject(NO_API);
  return api.invoke(name, args).catch((error: unknown) => Promise.reject(errorText(error)));
}

// Registers at once; the returned function removes the handler again.
export function listen<T>(event: string, handler: (message: EventMessage<T>) => void): () => void {
  const api = pageApi();
  if (!api) return () => {};
  return api.listen(event, handler as (message: EventMessage<unknown>) => void);
}

// Tells the shell that the page's listeners are in place: events held back until now
// (a deep link that started the program) are delivered after this.
export function pageReady(): void {
  pageApi()
    ?.ready()
    .catch(() => {});
}

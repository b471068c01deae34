import { invoke } from "./bridge";

// The store file the back-end shares with the pages. The shell keeps one in-memory copy of it for
// both sides; the pages may set only the keys they own ("toolStates", "claudeSessions", ...),
// and "settings" is read-only to them.
export const STORE_FILE = ".lumivane-store.json";

export type ToolState = Record<string, unknown> & { isEnabled?: boolean };
type ObjectMap<T> = Record<string, T>;

function asObject<T>(value: unknown): ObjectMap<T> {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as ObjectMap<T>) : {};
}

export class PersistedStoreWrapper {
  private loaded: Promise<void> | null = null;

  // Opens the shared copy on first use and keeps it for the page's life.
  private load(): Promise<void> {
    if (!this.loaded) {
      this.loaded = invoke<null>("plugin:store|load", { path: STORE_FILE }).then(() => {});
      this.loaded.catch(() => (this.loaded = null));
    }
    return this.loaded;
  }

  async get<T>(key: string): Promise<T | null> {
    await this.load();
    return (await invoke<T | null>("plugin:store|get", { path: STORE_FILE, key })) ?? null;
  }

  // Every write is saved at once: the back-end may read the file next.
  private async setAndSave(key: string, value: unknown): Promise<void> {
    await this.load();
    await invoke("plugin:store|set", { path: STORE_FILE, key, value });
    await invoke("plugin:store|save", { path: STORE_FILE });
  }

  async getToolState(id: string): Promise<ToolState | undefined> {
    return asObject<ToolState>(await this.get("toolStates"))[id];
  }

  async setToolState(id: string, fields: ToolState): Promise<void> {
    const states = asObject<ToolState>(await this.get("toolStates"));
    await this.setAndSave("toolStates", { ...states, [id]: { ...asObject(states[id]), ...fields } });
  }

  setToolEnabled(id: string, flag: boolean): Promise<void> {
    return this.setToolState(id, { isEnabled: flag });
  }

  async deleteToolState(id: string): Promise<void> {
    const states = { ...asObject<ToolState>(await this.get("toolStates")) };
    delete states[id];
    await this.setAndSave("toolStates", states);
  }

  async deleteClaudeSession(id: string): Promise<void> {
    const sessions = { ...asObject<unknown>(await this.get("claudeSessions")) };
    delete sessions[id];
    await this.setAndSave("claudeSessions", sessions);
  }
}

export const persistedStore = new PersistedStoreWrapper();

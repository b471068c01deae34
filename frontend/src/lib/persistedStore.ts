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
      this.loaded = invoke("plugin:store|load", { path: STORE_FILE }).then(() => {});
      this.loaded.catch(() => (this.loaded = null));
    }
    return this.loaded;
  }

  async get<T>(key: string): Promise<T | null> {
    await this.load();
    // The store answers whatever JSON the key holds; its readers check the shape they need.
    return ((await invoke("plugin:store|get", { path: STORE_FILE, key })) as T | null) ?? null;
  }

  // Every write is saved at once: the back-end may read the file next. The copy in memory is
  // shared with the back-end, whose next save would write a change that failed here: a failed
  // save therefore puts the key back as it was before failing.
  private async setAndSave(key: string, value: unknown, previous: unknown): Promise<void> {
    await this.load();
    await invoke("plugin:store|set", { path: STORE_FILE, key, value });
    try {
      await invoke("plugin:store|save", { path: STORE_FILE });
    } catch (error) {
      // A key that was absent goes back as an empty object, which every reader takes the same way.
      const before = previous ?? {};
      await invoke("plugin:store|set", { path: STORE_FILE, key, value: before }).catch(() => {});
      throw error;
    }
  }

  async getToolState(id: string): Promise<ToolState | undefined> {
    return asObject<ToolState>(await this.get("toolStates"))[id];
  }

  async setToolState(id: string, fields: ToolState): Promise<void> {
    const stored = await this.get("toolStates");
    const states = asObject<ToolState>(stored);
    await this.setAndSave("toolStates", { ...states, [id]: { ...asObject(states[id]), ...fields } }, stored);
  }

  setToolEnabled(id: string, flag: boolean): Promise<void> {
    return this.setToolState(id, { isEnabled: flag });
  }

  async deleteToolState(id: string): Promise<void> {
    const stored = await this.get("toolStates");
    const states = { ...asObject<ToolState>(stored) };
    delete states[id];
    await this.setAndSave("toolStates", states, stored);
  }

  async deleteClaudeSession(id: string): Promise<void> {
    const stored = await this.get("claudeSessions");
    const sessions = { ...asObject<unknown>(stored) };
    delete sessions[id];
    await this.setAndSave("claudeSessions", sessions, stored);
  }
}

export const persistedStore = new PersistedStoreWrapper();

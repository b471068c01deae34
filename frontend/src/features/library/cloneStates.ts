import { create } from "zustand";
import type { LibraryTool } from "./ToolLibraryClient";

// Where each card's clone stands, kept beside the grid rather than in the card: the grid renders
// only the cards in view, and a card scrolled away and back must still show a clone in flight
// (and not offer "Clone" a second time) or one that has just finished.
export type CloneState = "cloning" | "cloned";

interface CloneStates {
  states: Record<string, CloneState>;
  // Sets a card's state; with `forMs`, the state is cleared after that long unless a later
  // state has replaced it by then.
  set(key: string, state: CloneState | undefined, forMs?: number): void;
}

export const useCloneStates = create<CloneStates>()((set) => {
  // A card's pending clear belongs to the state that asked for it: a later state cancels it, so
  // a clear left over from an earlier clone never takes a newer clone's state away.
  const clears = new Map<string, ReturnType<typeof setTimeout>>();
  const put = (key: string, state: CloneState | undefined) =>
    set(({ states }) => {
      const next = { ...states };
      if (state) next[key] = state;
      else delete next[key];
      return { states: next };
    });
  return {
    states: {},
    set: (key, state, forMs) => {
      clearTimeout(clears.get(key));
      clears.delete(key);
      put(key, state);
      if (state && forMs !== undefined) {
        clears.set(
          key,
          setTimeout(() => {
            clears.delete(key);
            put(key, undefined);
          }, forMs),
        );
      }
    },
  };
});

// A card is identified by its software and folder.
export function libraryToolKey(tool: LibraryTool): string {
  return `${tool.software_type}/${tool.folder}`;
}

import { create } from "zustand";
import type { LibraryTool } from "./ToolLibraryClient";

// Where each card's clone stands, kept beside the grid rather than in the card: the grid renders
// only the cards in view, and a card scrolled away and back must still show a clone in flight
// (and not offer "Clone" a second time) or one that has just finished.
export type CloneState = "cloning" | "cloned";

interface CloneStates {
  states: Record<string, CloneState>;
  set(key: string, state: CloneState | undefined): void;
}

export const useCloneStates = create<CloneStates>()((set) => ({
  states: {},
  set: (key, state) =>
    set(({ states }) => {
      const next = { ...states };
      if (state) next[key] = state;
      else delete next[key];
      return { states: next };
    }),
}));

// A card is identified by its software and folder.
export function libraryToolKey(tool: LibraryTool): string {
  return `${tool.software_type}/${tool.folder}`;
}

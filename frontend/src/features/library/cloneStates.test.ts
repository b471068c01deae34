import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { useCloneStates } from "./cloneStates";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it("clears a state after its time, unless a later state replaced it first", () => {
  const { set } = useCloneStates.getState();
  set("revit/walls", "cloned", 2_000);
  vi.advanceTimersByTime(1_999);
  expect(useCloneStates.getState().states["revit/walls"]).toBe("cloned");
  vi.advanceTimersByTime(1);
  expect(useCloneStates.getState().states["revit/walls"]).toBeUndefined();

  // A clear still pending from an earlier state never takes a later state away.
  set("revit/walls", "cloned", 2_000);
  set("blender/purge", "cloned", 2_000);
  vi.advanceTimersByTime(1_000);
  set("revit/walls", "cloning");
  vi.advanceTimersByTime(5_000);
  expect(useCloneStates.getState().states).toEqual({ "revit/walls": "cloning" });
});

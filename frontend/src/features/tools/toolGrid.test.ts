import { describe, expect, it } from "vitest";
import { gridColumns } from "./toolGrid";

describe("gridColumns", () => {
  it("steps up at the grid's breakpoints", () => {
    const widths = [0, 639, 640, 1023, 1024, 1279, 1280, 2000];
    expect(widths.map(gridColumns)).toEqual([1, 1, 2, 2, 3, 3, 4, 4]);
  });
});

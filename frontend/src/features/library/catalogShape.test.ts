import { describe, expect, it } from "vitest";
import { checkedCatalog } from "./catalogShape";

const good = { name: "Purge", description: "Removes unused data", folder: "purge", updated_at: "2025-01-05" };

describe("the catalogue as it enters the page", () => {
  it.each<[string, unknown, unknown]>([
    ["a whole entry", good, good],
    [
      "an id and dependencies",
      { ...good, id: "p1", dependencies: ["a.py"] },
      { ...good, id: "p1", dependencies: ["a.py"] },
    ],
    ["an id that is not text", { ...good, id: 7 }, good],
    ["dependencies that are not a list", { ...good, dependencies: "a.py" }, good],
    [
      "dependencies that are not all text",
      { ...good, dependencies: ["a.py", 3, null] },
      { ...good, dependencies: ["a.py"] },
    ],
    ["a description that is not text", { ...good, description: ["x"] }, { ...good, description: "" }],
    ["no description or date", { name: "Purge", folder: "purge" }, { ...good, description: "", updated_at: "" }],
    ["a date that is not text", { ...good, updated_at: 1736035200000 }, { ...good, updated_at: "" }],
    ["a name that is an object", { ...good, name: { en: "Purge" } }, undefined],
    ["no name", { ...good, name: undefined }, undefined],
    ["no folder", { ...good, folder: undefined }, undefined],
    ["a folder that leaves the library's folder", { ...good, folder: "../../.." }, undefined],
    ["a folder with a slash", { ...good, folder: "a/b" }, undefined],
    ["null", null, undefined],
    ["a list", [good], undefined],
    ["a name of 1,000 characters", { ...good, name: "n".repeat(1_000) }, { ...good, name: "n".repeat(1_000) }],
    ["a longer name", { ...good, name: "n".repeat(1_001) }, undefined],
    [
      "a description of 100,000 characters",
      { ...good, description: "\u0001".repeat(100_000) },
      { ...good, description: "\u0001".repeat(100_000) },
    ],
    ["a longer description", { ...good, description: "d".repeat(100_001) }, undefined],
    ["a description of 2 MiB", { ...good, description: "d".repeat(2 * 1024 * 1024) }, undefined],
  ])("%s", (_, entry, kept) => {
    expect(checkedCatalog({ tools: { blender: [entry] } })).toEqual({ tools: { blender: kept ? [kept] : [] } });
  });

  it.each<[string, unknown, unknown]>([
    ["no tools member", {}, { tools: {} }],
    ["tools as a list", { tools: [[good]] }, { tools: {} }],
    [
      "a software whose value is not a list",
      { tools: { blender: { 0: good }, rhino: [good] } },
      { tools: { rhino: [good] } },
    ],
    ["a software key that is not a folder name", { tools: { "..": [good], "a/b": [good] } }, { tools: {} }],
    [
      "a folder twice under one software",
      { tools: { blender: [good, { ...good, name: "Again" }] } },
      { tools: { blender: [good] } },
    ],
    [
      "a folder under two softwares",
      { tools: { blender: [good], rhino: [good] } },
      { tools: { blender: [good], rhino: [good] } },
    ],
    ["not an object", "catalog", undefined],
    ["null", null, undefined],
  ])("a catalogue with %s", (_, catalog, checked) => {
    expect(checkedCatalog(catalog)).toEqual(checked);
  });

  it("keeps a software named like an object's inner members as an ordinary key", () => {
    const checked = checkedCatalog(JSON.parse(`{"tools": {"__proto__": [${JSON.stringify(good)}]}}`));
    expect(Object.entries(checked!.tools)).toEqual([["__proto__", [good]]]);
    expect(Object.getPrototypeOf(checked!.tools)).toBe(Object.prototype);
  });
});

import { describe, expect, it } from "vitest";
import type { ToolEntry } from "../../lib/types";
import { shownTools, type ToolSortKey } from "./shownTools";

function tool(id: string, fields: Partial<ToolEntry> = {}): ToolEntry {
  return {
    id,
    workspaceId: id,
    name: id,
    softwareType: "blender",
    code: "",
    createdAt: 0,
    version: 0,
    enabled: true,
    description: "",
    ...fields,
  } as ToolEntry;
}

const tools = [
  tool("a", { name: "beta Walls", softwareType: "revit", createdAt: 3, enabled: false, description: "Counts WALLS" }),
  tool("b", { name: "Alpha", softwareType: "blender", createdAt: 1, description: undefined }),
  tool("c", { name: "gamma", softwareType: "rhino", createdAt: 2, enabled: undefined }),
  tool("d", { name: "Delta", softwareType: "sketchup", createdAt: 4, enabled: false, description: "alpha helper" }),
  tool("e", { name: "epsilon", softwareType: "blender", createdAt: 0 }),
];
const ids = (list: ToolEntry[]) => list.map((t) => t.id).join("");

describe("the tools the list shows", () => {
  it.each<[ToolSortKey, string]>([
    ["date-newest", "dacbe"],
    ["date-oldest", "ebcad"],
    ["name-asc", "badec"],
    ["name-desc", "cedab"],
    ["type", "beacd"],
    // Enabled first; within each group the order of the list as loaded.
    ["status", "bcead"],
  ])("sorts by %s", (key, order) => {
    expect(ids(shownTools(tools, "", "all", key))).toBe(order);
  });

  it("keeps the loaded order within each group for the status sort, whatever it was", () => {
    const newestFirst = shownTools(tools, "", "all", "date-newest");
    expect(ids(shownTools(newestFirst, "", "all", "status"))).toBe("cbeda");
  });

  it("does not reorder the store's list", () => {
    const before = ids(tools);
    shownTools(tools, "", "all", "name-asc");
    expect(ids(tools)).toBe(before);
  });

  it.each([
    ["walls", "all", "a"], // name and description, any case
    ["ALPHA", "all", "bd"], // "Alpha" by name, "Delta" by its description
    ["helper", "all", "d"],
    ["", "blender", "be"],
    ["a", "revit", "a"],
    ["nothing like it", "all", ""],
  ])("searching %j in %s finds %s", (search, software, found) => {
    expect(
      ids(shownTools(tools, search, software, "date-oldest"))
        .split("")
        .sort()
        .join(""),
    ).toBe(found);
  });
});

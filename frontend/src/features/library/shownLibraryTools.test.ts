import { describe, expect, it } from "vitest";
import { countLine, shownLibraryTools } from "./shownLibraryTools";
import type { LibraryTool } from "./ToolLibraryClient";

const item = (folder: string, software_type: string, name: string, description: string): LibraryTool => ({
  folder,
  software_type,
  name,
  description,
  updated_at: "2025-01-01",
});

const tools = [
  item("walls", "revit", "Wall Counter", "Counts the walls of a model"),
  item("rename", "blender", "Batch Rename", "Renames objects"),
  item("purge", "revit", "Purge", "Removes unused families"),
  { ...item("blank", "rhino", "", ""), name: undefined, description: undefined } as unknown as LibraryTool,
];
const folders = (list: LibraryTool[]) => list.map((t) => t.folder);

describe("the library's shown tools", () => {
  it.each([
    ["", "all", ["walls", "rename", "purge", "blank"]],
    ["   ", "all", ["walls", "rename", "purge", "blank"]], // blank search: no text filter
    ["", "revit", ["walls", "purge"]],
    ["WALL", "all", ["walls"]],
    ["unused", "revit", ["purge"]], // description
    ["rename", "revit", []],
    [" walls", "all", ["walls"]], // blanks are part of the search as typed
    ["counter ", "all", []],
  ])("search %j, software %s", (search, software, expected) => {
    expect(folders(shownLibraryTools(tools, search, software))).toEqual(expected);
  });

  it.each([
    [0, "0 tools found"],
    [1, "1 tool found"],
    [2, "2 tools found"],
  ])("count line for %i", (n, text) => {
    expect(countLine(n)).toBe(text);
  });
});

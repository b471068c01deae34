import type { ToolEntry } from "../../lib/types";

export type ToolSortKey = "date-newest" | "date-oldest" | "name-asc" | "name-desc" | "type" | "status";

export const SORT_OPTIONS: ReadonlyArray<{ key: ToolSortKey; label: string }> = [
  { key: "date-newest", label: "Newest First" },
  { key: "date-oldest", label: "Oldest First" },
  { key: "name-asc", label: "Name (A-Z)" },
  { key: "name-desc", label: "Name (Z-A)" },
  { key: "type", label: "Software Type" },
  { key: "status", label: "Active Status" },
];

// Anything but an explicit false counts as enabled: a tool that was never switched has no flag.
export function isToolEnabled(tool: Pick<ToolEntry, "enabled">): boolean {
  return tool.enabled !== false;
}

const byName = (a: ToolEntry, b: ToolEntry) => a.name.toLowerCase().localeCompare(b.name.toLowerCase());

const COMPARE: Record<ToolSortKey, (a: ToolEntry, b: ToolEntry) => number> = {
  "date-newest": (a, b) => b.createdAt - a.createdAt,
  "date-oldest": (a, b) => a.createdAt - b.createdAt,
  "name-asc": byName,
  "name-desc": (a, b) => byName(b, a),
  type: (a, b) => a.softwareType.localeCompare(b.softwareType),
  status: (a, b) => Number(isToolEnabled(b)) - Number(isToolEnabled(a)),
};

// The tools the list shows: search over name and description, the software filter, then a
// stable sort of a copy (equal tools keep the order "load_all_tools" gave them).
export function shownTools(
  tools: readonly ToolEntry[],
  search: string,
  software: string,
  sort: ToolSortKey,
): ToolEntry[] {
  const needle = search.toLowerCase();
  const shown = tools.filter((tool) => {
    const matches =
      tool.name.toLowerCase().includes(needle) ||
      (!!tool.description && tool.description.toLowerCase().includes(needle));
    return matches && (software === "all" || tool.softwareType === software);
  });
  return shown.sort(COMPARE[sort]);
}

import type { LibraryTool } from "./ToolLibraryClient";

export function shownLibraryTools(tools: readonly LibraryTool[], search: string, software: string): LibraryTool[] {
  let shown = software === "all" ? [...tools] : tools.filter((tool) => tool.software_type === software);
  if (search.trim()) {
    // Matched as typed: blanks around the words count.
    const needle = search.toLowerCase();
    shown = shown.filter(
      (tool) =>
        (tool.name ?? "").toLowerCase().includes(needle) || (tool.description ?? "").toLowerCase().includes(needle),
    );
  }
  return shown;
}

export function countLine(count: number): string {
  return `${count} tool${count === 1 ? "" : "s"} found`;
}

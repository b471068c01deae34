// The grid's columns at the widths where Tailwind's sm and lg begin (40rem, 64rem). The view
// spans the window, so its width stands for the viewport those prefixes look at.
export function libraryColumns(width: number): number {
  if (width >= 1024) return 3;
  if (width >= 640) return 2;
  return 1;
}

// Written out whole so that Tailwind finds every class.
export const LIBRARY_COLUMN_CLASS: Record<number, string> = {
  1: "grid-cols-1",
  2: "grid-cols-2",
  3: "grid-cols-3",
};

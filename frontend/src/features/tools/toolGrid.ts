// The grid's columns at the widths where Tailwind's sm, lg and xl begin (40rem, 64rem, 80rem).
// The view spans the window, so its width stands for the viewport those prefixes look at.
const COLUMN_STEPS: ReadonlyArray<readonly [minWidth: number, columns: number]> = [
  [1280, 4],
  [1024, 3],
  [640, 2],
];

export function gridColumns(width: number): number {
  for (const [minWidth, columns] of COLUMN_STEPS) if (width >= minWidth) return columns;
  return 1;
}

// Written out whole so that Tailwind finds every class.
export const GRID_COLUMN_CLASS: Record<number, string> = {
  1: "grid-cols-1",
  2: "grid-cols-2",
  3: "grid-cols-3",
  4: "grid-cols-4",
};

// A long list lays out and paints only the tools in view. Not while a tool's menu is open:
// the skipped box also clips what overflows it, and the menu hangs below the card.
export const SKIP_WHILE_OFFSCREEN =
  "[&:not(:focus-within)]:[content-visibility:auto] [contain-intrinsic-size:auto_10rem]";
export const SKIP_WHILE_OFFSCREEN_ROW =
  "[&:not(:focus-within)]:[content-visibility:auto] [contain-intrinsic-size:auto_4.5rem]";

import { useVirtualizer } from "@tanstack/react-virtual";
import { useLayoutEffect, useRef, useState, type Key } from "react";
import { useElementWidth } from "./useElementWidth";

interface GridLayout<T> {
  items: readonly T[];
  // How many items a row holds at the scrolling view's width.
  columnsAt: (width: number) => number;
  // A row's height until it is measured, and the space between rows.
  rowHeight: number;
  gap: number;
  keyOf: (item: T) => string;
  // Names the layout when one view shows its items in more than one (a grid and a list).
  layout?: string;
}

export interface GridRow<T> {
  key: Key;
  index: number;
  // The row's top within the list element.
  top: number;
  items: readonly T[];
}

// Thousands of items are too many for one document: only the rows in view (and a few around
// them) are rendered. The view (`scrollRef`) scrolls, with whatever stands above the list
// (`listRef`) scrolling with it; each rendered row is measured (`measureRow`) once drawn.
export function useVirtualGrid<T>({ items, columnsAt, rowHeight, gap, keyOf, layout = "" }: GridLayout<T>) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const width = useElementWidth(scrollRef);
  const columns = columnsAt(width);
  const [listTop, setListTop] = useState(0);
  useLayoutEffect(() => {
    const scroller = scrollRef.current;
    const list = listRef.current;
    if (!scroller || !list) return;
    // The heading and controls above wrap at narrow widths, so the items start lower.
    setListTop(list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop);
  }, [width]);
  // The virtualizer hands back a changing object whose reads are only made during render here (no
  // memo, no hook dependency holds them); the pages are not built with the React Compiler either.
  // eslint-disable-next-line react-hooks/incompatible-library -- see above
  const virtualizer = useVirtualizer({
    count: Math.ceil(items.length / columns),
    getScrollElement: () => scrollRef.current,
    estimateSize: () => rowHeight,
    gap,
    overscan: 3,
    scrollMargin: listTop,
    // Before the view is measured (its first paint), assume a window's worth of rows.
    initialRect: { width: 800, height: 600 },
    // A row's height is kept by its layout, column count and first item.
    getItemKey: (i) => `${layout}:${columns}:${items[i * columns] ? keyOf(items[i * columns]) : i}`,
  });
  const rows: GridRow<T>[] = virtualizer.getVirtualItems().map((row) => ({
    key: row.key,
    index: row.index,
    top: row.start - virtualizer.options.scrollMargin,
    items: items.slice(row.index * columns, (row.index + 1) * columns),
  }));
  return {
    scrollRef,
    listRef,
    columns,
    height: virtualizer.getTotalSize(),
    rows,
    measureRow: virtualizer.measureElement,
  };
}

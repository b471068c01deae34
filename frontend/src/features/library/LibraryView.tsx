import { useQuery } from "@tanstack/react-query";
import { useVirtualizer } from "@tanstack/react-virtual";
import { RefreshCw } from "lucide-react";
import { useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { libraryToolKey } from "./cloneStates";
import { useElementWidth } from "../../lib/useElementWidth";
import { LIBRARY_COLUMN_CLASS, libraryColumns } from "./libraryGrid";
import { LibraryToolCard } from "./LibraryToolCard";
import { countLine, shownLibraryTools } from "./shownLibraryTools";
import { LibraryError, ToolLibraryClient, type LibraryTool } from "./ToolLibraryClient";
import { SearchAndSoftwareFilter } from "../../components/SearchAndSoftwareFilter";

const SOFTWARE_FILTERS = [
  { value: "all", label: "All Software" },
  { value: "blender", label: "Blender" },
  { value: "sketchup", label: "SketchUp" },
  { value: "revit", label: "Revit" },
  { value: "rhino", label: "Rhino" },
];

export const LIBRARY_QUERY_KEY = ["library", "tools"] as const;

// One more try, as the query client does, but only where it may help: a catalogue that was too
// large or unreadable, or a mirror that let the time limit pass, is shown at once rather than
// after a second wait.
function retryLibrary(failures: number, error: unknown): boolean {
  return failures < 1 && error instanceof LibraryError && error.retryable;
}

// The client's failures carry a message for the user; anything else (a fault in the page) is
// not shown in the script engine's words.
function failureMessage(error: unknown): string {
  return error instanceof LibraryError ? error.message : "Failed to load library tools";
}

export function LibraryView() {
  const [search, setSearch] = useState("");
  const [software, setSoftware] = useState("all");
  const library = useQuery({
    queryKey: LIBRARY_QUERY_KEY,
    queryFn: () => ToolLibraryClient.getInstance().getTools(),
    staleTime: 10 * 60 * 1000,
    gcTime: 30 * 60 * 1000,
    retry: retryLibrary,
  });
  const shown = useMemo(
    () => shownLibraryTools(library.data ?? [], search, software),
    [library.data, search, software],
  );

  // "Try Again" after a failure is a first load again: it shows as one, not as the old failure.
  if (library.isPending || (library.isError && library.isFetching)) {
    return (
      <div className="h-full flex flex-col items-center justify-center gap-3" data-testid="library-view">
        <span className="loading loading-spinner loading-lg text-primary" />
        <p className="text-base-content/70">Loading library...</p>
      </div>
    );
  }

  if (library.isError) {
    return (
      <div
        className="h-full flex flex-col items-center justify-center gap-3 p-6 text-center"
        data-testid="library-view"
      >
        <h2 className="text-xl font-bold">Failed to Load Library</h2>
        <p className="text-base-content/70 max-w-xl">{failureMessage(library.error)}</p>
        <button type="button" className="btn btn-primary" onClick={() => void library.refetch()}>
          Try Again
        </button>
      </div>
    );
  }

  return (
    <LoadedLibrary shown={shown} refresh={() => void library.refetch()} refreshing={library.isFetching}>
      <SearchAndSoftwareFilter
        search={search}
        onSearch={setSearch}
        software={software}
        onSoftware={setSoftware}
        options={SOFTWARE_FILTERS}
      ></SearchAndSoftwareFilter>
    </LoadedLibrary>
  );
}

interface LoadedLibraryProps {
  shown: LibraryTool[];
  refresh: () => void;
  refreshing: boolean;
  children: ReactNode;
}

function LoadedLibrary({ shown, refresh, refreshing, children }: LoadedLibraryProps) {
  // A catalogue of thousands of tools is too many cards for one document: only the rows in view
  // (and a few around them) are rendered. The view itself scrolls, with the heading above.
  const scrollRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const width = useElementWidth(scrollRef);
  const columns = libraryColumns(width);
  const [listTop, setListTop] = useState(0);
  useLayoutEffect(() => {
    const scroller = scrollRef.current;
    const list = listRef.current;
    if (!scroller || !list) return;
    // The heading and controls above wrap at narrow widths, so the tools start lower.
    setListTop(list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop);
  }, [width]);
  // The virtualizer hands back a changing object whose reads are only made during render here (no
  // memo, no hook dependency holds them); the pages are not built with the React Compiler either.
  // eslint-disable-next-line react-hooks/incompatible-library -- see above
  const virtualizer = useVirtualizer({
    count: Math.ceil(shown.length / columns),
    getScrollElement: () => scrollRef.current,
    estimateSize: () => 214,
    gap: 16,
    overscan: 3,
    scrollMargin: listTop,
    // Before the view is measured (its first paint), assume a window's worth of rows.
    initialRect: { width: 800, height: 600 },
    // A row's height is kept by its column count and first tool.
    getItemKey: (i) => `${columns}:${shown[i * columns] ? libraryToolKey(shown[i * columns]) : i}`,
  });

  return (
    <div ref={scrollRef} className="h-full overflow-y-auto" data-testid="library-view">
      <div className="max-w-7xl mx-auto p-6 flex flex-col gap-4">
        <div className="flex items-start justify-between gap-4">
          <div>
            <h1 className="text-2xl font-bold">Tool Library</h1>
            <p className="text-base-content/70">Browse and clone tools shared by the Lumivane community</p>
          </div>
          <button type="button" className="btn btn-ghost" onClick={refresh}>
            <RefreshCw className={`w-4 h-4 ${refreshing ? "animate-spin" : ""}`} />
            Refresh
          </button>
        </div>

        {children}

        <p className="text-sm text-base-content/70" data-testid="library-count">
          {countLine(shown.length)}
        </p>

        <div
          ref={listRef}
          className="relative"
          style={{ height: virtualizer.getTotalSize() }}
          data-testid="library-grid"
        >
          {virtualizer.getVirtualItems().map((row) => (
            <div
              key={row.key}
              data-index={row.index}
              ref={virtualizer.measureElement}
              className={`absolute left-0 w-full grid gap-4 ${LIBRARY_COLUMN_CLASS[columns]}`}
              style={{ top: row.start - virtualizer.options.scrollMargin }}
            >
              {shown.slice(row.index * columns, (row.index + 1) * columns).map((tool) => (
                <LibraryToolCard key={libraryToolKey(tool)} tool={tool} />
              ))}
            </div>
          ))}
        </div>

        {shown.length === 0 && (
          <div className="flex flex-col items-center text-center gap-2 py-16 text-base-content/60">
            <p className="text-lg font-semibold">No tools found</p>
            <p className="text-sm">Try adjusting your search or filter criteria</p>
          </div>
        )}
      </div>
    </div>
  );
}

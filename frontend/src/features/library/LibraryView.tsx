import { useQuery } from "@tanstack/react-query";
import { RefreshCw } from "lucide-react";
import { useMemo, useState, type ReactNode } from "react";
import { libraryToolKey } from "./cloneStates";
import { useVirtualGrid } from "../../lib/useVirtualGrid";
import { LIBRARY_COLUMN_CLASS, libraryColumns } from "./libraryGrid";
import { LibraryToolCard } from "./LibraryToolCard";
import { countLine, shownLibraryTools } from "./shownLibraryTools";
import { LibraryError, ToolLibraryClient, type LibraryTool } from "./ToolLibraryClient";
import { SearchAndSoftwareFilter } from "../../components/SearchAndSoftwareFilter";
import { SOFTWARE_TYPES, type SoftwareType } from "../../lib/software";

// The library offers Revit before Rhino; otherwise the programs in their own order.
const libraryRank = (s: SoftwareType) =>
  s === "revit" ? SOFTWARE_TYPES.indexOf("rhino") - 0.5 : SOFTWARE_TYPES.indexOf(s);
const LIBRARY_SOFTWARE = [...SOFTWARE_TYPES].sort((a, b) => libraryRank(a) - libraryRank(b));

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
        programs={LIBRARY_SOFTWARE}
      />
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
  // A catalogue of thousands of tools: only the rows in view are rendered.
  const { scrollRef, listRef, columns, height, rows, measureRow } = useVirtualGrid({
    items: shown,
    columnsAt: libraryColumns,
    rowHeight: 214,
    gap: 16,
    keyOf: libraryToolKey,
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

        <div ref={listRef} className="relative" style={{ height: height }} data-testid="library-grid">
          {rows.map((row) => (
            <div
              key={row.key}
              data-index={row.index}
              ref={measureRow}
              className={`absolute left-0 w-full grid gap-4 ${LIBRARY_COLUMN_CLASS[columns]}`}
              style={{ top: row.top }}
            >
              {row.items.map((tool) => (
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

import { useQuery } from "@tanstack/react-query";
import { RefreshCw } from "lucide-react";
import { useMemo, useState } from "react";
import { LibraryToolCard } from "./LibraryToolCard";
import { countLine, shownLibraryTools } from "./shownLibraryTools";
import { ToolLibraryClient } from "./ToolLibraryClient";
import { SearchAndSoftwareFilter } from "../../components/SearchAndSoftwareFilter";

const SOFTWARE_FILTERS = [
  { value: "all", label: "All Software" },
  { value: "blender", label: "Blender" },
  { value: "sketchup", label: "SketchUp" },
  { value: "revit", label: "Revit" },
  { value: "rhino", label: "Rhino" },
];

export const LIBRARY_QUERY_KEY = ["library", "tools"] as const;

export function LibraryView() {
  const [search, setSearch] = useState("");
  const [software, setSoftware] = useState("all");
  const library = useQuery({
    queryKey: LIBRARY_QUERY_KEY,
    queryFn: () => ToolLibraryClient.getInstance().getTools(),
    staleTime: 10 * 60 * 1000,
    gcTime: 30 * 60 * 1000,
  });
  const shown = useMemo(
    () => shownLibraryTools(library.data ?? [], search, software),
    [library.data, search, software],
  );

  if (library.isPending) {
    return (
      <div className="h-full flex flex-col items-center justify-center gap-3" data-testid="library-view">
        <span className="loading loading-spinner loading-lg text-primary" />
        <p className="text-base-content/70">Loading library...</p>
      </div>
    );
  }

  if (library.isError) {
    const message = library.error instanceof Error ? library.error.message : "Failed to load library tools";
    return (
      <div
        className="h-full flex flex-col items-center justify-center gap-3 p-6 text-center"
        data-testid="library-view"
      >
        <h2 className="text-xl font-bold">Failed to Load Library</h2>
        <p className="text-base-content/70">{message}</p>
        <button type="button" className="btn btn-primary" onClick={() => void library.refetch()}>
          Try Again
        </button>
      </div>
    );
  }

  return (
    <div className="h-full overflow-y-auto" data-testid="library-view">
      <div className="max-w-7xl mx-auto p-6 flex flex-col gap-4">
        <div className="flex items-start justify-between gap-4">
          <div>
            <h1 className="text-2xl font-bold">Tool Library</h1>
            <p className="text-base-content/70">Browse and clone tools shared by the Lumivane community</p>
          </div>
          <button type="button" className="btn btn-ghost" onClick={() => void library.refetch()}>
            <RefreshCw className={`w-4 h-4 ${library.isFetching ? "animate-spin" : ""}`} />
            Refresh
          </button>
        </div>

        <SearchAndSoftwareFilter
          search={search}
          onSearch={setSearch}
          software={software}
          onSoftware={setSoftware}
          options={SOFTWARE_FILTERS}
        ></SearchAndSoftwareFilter>

        <p className="text-sm text-base-content/70" data-testid="library-count">
          {countLine(shown.length)}
        </p>

        {shown.length === 0 ? (
          <div className="flex flex-col items-center text-center gap-2 py-16 text-base-content/60">
            <p className="text-lg font-semibold">No tools found</p>
            <p className="text-sm">Try adjusting your search or filter criteria</p>
          </div>
        ) : (
          <div className="grid grid-cols-1 sm:grid-cols-2 lg:grid-cols-3 gap-4">
            {shown.map((tool) => (
              <LibraryToolCard key={`${tool.software_type}-${tool.folder}`} tool={tool} />
            ))}
          </div>
        )}
      </div>
    </div>
  );
}

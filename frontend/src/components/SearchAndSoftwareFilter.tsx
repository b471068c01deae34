import { Search } from "lucide-react";
import type { ReactNode } from "react";
import type { SoftwareType } from "../lib/software";
import { SOFTWARE_TYPES, softwareDisplayName } from "./softwareNames";

interface Props {
  search: string;
  onSearch: (text: string) => void;
  software: string;
  onSoftware: (value: string) => void;
  // The design programs in the order this list offers them.
  programs?: readonly SoftwareType[];
  children?: ReactNode;
}

// The search box and design-program filter that head both tool lists; a view adds its own
// controls after them.
export function SearchAndSoftwareFilter({
  search,
  onSearch,
  software,
  onSoftware,
  programs = SOFTWARE_TYPES,
  children,
}: Props) {
  return (
    <div className="flex flex-wrap items-center gap-2">
      <label className="input input-sm flex-1 min-w-48">
        <Search className="w-4 h-4 opacity-60" />
        <input
          type="search"
          placeholder="Search tools..."
          value={search}
          onChange={(e) => onSearch(e.target.value)}
          aria-label="Search tools"
        />
      </label>
      <select
        className="select select-sm w-40"
        value={software}
        onChange={(e) => onSoftware(e.target.value)}
        aria-label="Software"
      >
        <option value="all">All Software</option>
        {programs.map((program) => (
          <option key={program} value={program}>
            {softwareDisplayName(program)}
          </option>
        ))}
      </select>
      {children}
    </div>
  );
}

import { Search } from "lucide-react";
import type { ReactNode } from "react";

export interface SoftwareFilterOption {
  value: string;
  label: string;
}

interface Props {
  search: string;
  onSearch: (text: string) => void;
  software: string;
  onSoftware: (value: string) => void;
  // Each list orders its programs its own way, so the options come from the view.
  options: readonly SoftwareFilterOption[];
  children?: ReactNode;
}

// The search box and design-program filter that head both tool lists; a view adds its own
// controls after them.
export function SearchAndSoftwareFilter({ search, onSearch, software, onSoftware, options, children }: Props) {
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
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
      {children}
    </div>
  );
}

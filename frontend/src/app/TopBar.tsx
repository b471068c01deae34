import { Grid3x3, Library, WandSparkles, type LucideIcon } from "lucide-react";
import { useStore } from "../lib/store";
import type { MainView } from "../lib/types";
import { UserMenu } from "./UserMenu";

const TABS: ReadonlyArray<{ id: MainView; label: string; icon: LucideIcon }> = [
  { id: "mytools", label: "My Tools", icon: Grid3x3 },
  { id: "generate", label: "Generate", icon: WandSparkles },
  { id: "library", label: "Library", icon: Library },
];

export function TopBar() {
  const currentView = useStore((s) => s.currentView);
  const setCurrentView = useStore((s) => s.setCurrentView);
  return (
    <nav className="navbar bg-base-100 border-b border-base-300 min-h-14 px-4 gap-2">
      <div className="navbar-start">
        <span className="text-xl font-bold text-primary">Lumivane</span>
      </div>
      <div className="navbar-center">
        <div role="tablist" className="tabs tabs-box">
          {TABS.map(({ id, label, icon: Icon }) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={currentView === id}
              aria-label={label}
              className={`tab gap-2 ${currentView === id ? "tab-active" : ""}`}
              onClick={() => setCurrentView(id)}
            >
              <Icon className="w-4 h-4" aria-hidden="true" />
              <span className="hidden sm:inline">{label}</span>
            </button>
          ))}
        </div>
      </div>
      <div className="navbar-end">
        <UserMenu />
      </div>
    </nav>
  );
}

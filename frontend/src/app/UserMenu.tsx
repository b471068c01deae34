import { LogOut, Settings, User } from "lucide-react";
import { useRef, useState } from "react";
import { useStore } from "../lib/store";
import { openSettingsWindow } from "./api";

export function UserMenu() {
  const authUser = useStore((s) => s.authUser);
  const logout = useStore((s) => s.logout);
  const [open, setOpen] = useState(false);
  const toggle = useRef<HTMLButtonElement>(null);

  const name = authUser?.name?.trim() ? authUser.name : null;
  const displayName = name ?? (authUser?.email || "User");
  const shortName = name ? name.trim().split(" ")[0] : displayName;

  async function openSettings() {
    try {
      await openSettingsWindow();
    } catch (error) {
      console.error("Failed to open settings window:", error);
    }
    setOpen(false);
  }

  async function signOut() {
    try {
      await logout();
    } catch (error) {
      console.error("Logout failed:", error);
    }
    setOpen(false);
  }

  return (
    // Escape closes the menu and gives the focus back to its button.
    <div
      className="relative"
      onKeyDown={(e) => {
        if (e.key !== "Escape" || !open) return;
        e.preventDefault();
        setOpen(false);
        toggle.current?.focus();
      }}
    >
      <button
        ref={toggle}
        type="button"
        className="btn btn-ghost btn-sm gap-2"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <User className="w-4 h-4" aria-hidden="true" />
        <span className="hidden sm:inline max-w-40 truncate">{shortName}</span>
      </button>
      {open && (
        <>
          {/* Any click outside the menu closes it. */}
          <div className="fixed inset-0 z-40" data-testid="menu-backdrop" onClick={() => setOpen(false)} />
          <ul
            role="menu"
            className="menu absolute right-0 mt-2 z-50 w-60 rounded-box bg-base-100 shadow-lg border border-base-300 p-2"
          >
            <li className="menu-title flex flex-col items-start gap-0.5 px-3 py-2">
              <span className="text-base-content font-semibold truncate max-w-full">{displayName}</span>
              {name && <span className="text-xs font-normal truncate max-w-full">{authUser?.email}</span>}
            </li>
            <div className="divider my-0" />
            <li role="none">
              <button type="button" role="menuitem" onClick={openSettings}>
                <Settings className="w-4 h-4" aria-hidden="true" /> Settings
              </button>
            </li>
            <div className="divider my-0" />
            <li role="none">
              <button type="button" role="menuitem" className="text-error" onClick={signOut}>
                <LogOut className="w-4 h-4" aria-hidden="true" /> Logout
              </button>
            </li>
          </ul>
        </>
      )}
    </div>
  );
}

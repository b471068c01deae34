import { Eye, EyeOff } from "lucide-react";

export function ToolToggleButton({ isEnabled, onToggle }: { isEnabled: boolean; onToggle: () => void }) {
  return isEnabled ? (
    <button type="button" className="btn btn-success btn-sm" onClick={onToggle}>
      <Eye className="w-4 h-4" />
      Active
    </button>
  ) : (
    <button type="button" className="btn btn-ghost btn-sm" onClick={onToggle}>
      <EyeOff className="w-4 h-4" />
      Inactive
    </button>
  );
}

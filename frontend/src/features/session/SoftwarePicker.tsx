import { SoftwareLogo } from "../../components/SoftwareLogo";
import { SOFTWARE_TYPES, softwareDisplayName } from "../../components/softwareNames";
import type { SoftwareType } from "../../lib/types";

interface SoftwarePickerProps {
  onPick: (software: SoftwareType) => void;
  // Why the last pick could not make the tool's folder.
  error: string | null;
}

// The first step of a new tool: the design program it is for.
export function SoftwarePicker({ onPick, error }: SoftwarePickerProps) {
  return (
    <div className="flex-1 flex flex-col items-center justify-center gap-6 p-8" data-testid="software-picker">
      <div className="text-center">
        <h2 className="text-2xl font-bold">Select Target Software</h2>
        <p className="mt-2 text-base-content/70">Choose the software you want to generate a tool for</p>
      </div>
      <div className="grid grid-cols-2 sm:grid-cols-4 gap-4">
        {SOFTWARE_TYPES.map((software) => (
          <button
            key={software}
            type="button"
            className="btn h-auto flex-col gap-3 px-8 py-6 bg-base-100 border-base-300 hover:border-primary"
            onClick={() => onPick(software)}
            data-testid={`pick-${software}`}
          >
            <SoftwareLogo software={software} size={56} />
            <span className="text-base font-semibold">{softwareDisplayName(software)}</span>
          </button>
        ))}
      </div>
      {error && (
        <p role="alert" className="max-w-xl text-center text-sm text-error break-words" data-testid="picker-error">
          {error}
        </p>
      )}
    </div>
  );
}

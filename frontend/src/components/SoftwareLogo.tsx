import { isSoftwareType } from "../lib/software";
import { softwareDisplayName } from "./softwareNames";

// Our own lettered badges ("/software-logos/<program>.svg"), never the makers' marks. A program
// without a badge gets a neutral one with its first letters.
export function SoftwareLogo({
  software,
  size = 24,
  className = "",
}: {
  software: string;
  size?: number;
  className?: string;
}) {
  const name = softwareDisplayName(software);
  if (isSoftwareType(software)) {
    return (
      <img
        src={`/software-logos/${software}.svg`}
        width={size}
        height={size}
        alt={name}
        className={`shrink-0 ${className}`}
      />
    );
  }
  return (
    <span
      role="img"
      aria-label={name}
      style={{ width: size, height: size, fontSize: size * 0.42 }}
      className={`shrink-0 inline-flex items-center justify-center rounded-md bg-neutral text-neutral-content font-bold ${className}`}
    >
      {software.slice(0, 2)}
    </span>
  );
}

import { softwareDisplayName } from "./softwareNames";

// Our own lettered badges, one colour per program; never the makers' marks.
const BADGES: Record<string, { letters: string; colour: string }> = {
  blender: { letters: "Bl", colour: "#e87d0d" },
  sketchup: { letters: "Su", colour: "#c8102e" },
  rhino: { letters: "Rh", colour: "#55606e" },
  revit: { letters: "Rv", colour: "#1862a8" },
};

export function SoftwareLogo({
  software,
  size = 24,
  className = "",
}: {
  software: string;
  size?: number;
  className?: string;
}) {
  const badge = BADGES[software] ?? { letters: software.slice(0, 2), colour: "#6b7280" };
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 32 32"
      role="img"
      aria-label={softwareDisplayName(software)}
      className={`shrink-0 ${className}`}
    >
      <rect width="32" height="32" rx="7" fill={badge.colour} />
      <text
        x="16"
        y="21.5"
        textAnchor="middle"
        fontFamily="ui-sans-serif, system-ui, sans-serif"
        fontSize="15"
        fontWeight="700"
        fill="#ffffff"
      >
        {badge.letters}
      </text>
    </svg>
  );
}

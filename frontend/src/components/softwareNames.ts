import type { SoftwareType } from "../lib/types";

export const SOFTWARE_TYPES: readonly SoftwareType[] = ["blender", "sketchup", "rhino", "revit"];

const DISPLAY_NAMES: Record<SoftwareType, string> = {
  blender: "Blender",
  sketchup: "SketchUp",
  rhino: "Rhino",
  revit: "Revit",
};

// The name users know a design program by; an unknown wire name is shown as it came.
export function softwareDisplayName(software: string): string {
  return DISPLAY_NAMES[software as SoftwareType] ?? software;
}

import { SOFTWARE_TYPES, type SoftwareType } from "../lib/software";

export { SOFTWARE_TYPES };

// The names users know the design programs by. A Map, not an object: a plain object would answer
// inherited members ("toString", "constructor") for texts that are no design program at all.
const DISPLAY_NAMES: ReadonlyMap<string, string> = new Map(
  Object.entries({
    blender: "Blender",
    sketchup: "SketchUp",
    rhino: "Rhino",
    revit: "Revit",
  } satisfies Record<SoftwareType, string>),
);

// The name users know a design program by, whatever the case of the wire name ("REVIT" from an
// older record or the library); any other text is shown as it came.
export function softwareDisplayName(software: string): string {
  return DISPLAY_NAMES.get(software.toLowerCase()) ?? software;
}

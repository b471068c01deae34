// The design programs tools are made for, by their wire names, in the order the pages list them.
// Every list of programs in the pages (the type, the names, the filters, the badges) is made
// from this one.
export const SOFTWARE_TYPES = ["blender", "sketchup", "rhino", "revit"] as const;

export type SoftwareType = (typeof SOFTWARE_TYPES)[number];

export function isSoftwareType(text: string): text is SoftwareType {
  return (SOFTWARE_TYPES as readonly string[]).includes(text);
}

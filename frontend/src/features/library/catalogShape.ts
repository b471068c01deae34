// The catalogue comes from a public repository that anyone may send changes to: nothing in it is
// trusted to have the shape the views expect. It is checked here, once, as it enters the page;
// an entry the views could not draw, search, open or clone is left out, and optional fields of
// the wrong kind are dropped.

export interface CatalogItem {
  id?: string;
  name: string;
  description: string;
  folder: string;
  updated_at: string;
  dependencies?: string[];
}

export interface Catalog {
  tools: Record<string, CatalogItem[]>;
}

const MAX_NAME_BYTES = 255;
const utf8 = new TextEncoder();
// A cloned entry's name and description go into the tool's record, which the program reads back
// only up to a size: an entry past these lengths (in UTF-16 units, each at most six bytes once
// written) could never be kept, so it is left out rather than offered for cloning.
const MAX_TOOL_NAME_UNITS = 1_000;
const MAX_DESCRIPTION_UNITS = 100_000;

// A single folder of the library's tree: the folder name and the software key both become one
// segment of an address (and of a path on disk when cloned), so nothing that could step out of
// that segment passes. Names that are not well-formed text cannot be encoded into an address.
export function isPlainFolderName(value: unknown): value is string {
  if (typeof value !== "string" || value === "" || value === "." || value === "..") return false;
  if (/[/\\\0]/.test(value) || !isWellFormed(value)) return false;
  return utf8.encode(value).length <= MAX_NAME_BYTES;
}

function isWellFormed(value: string): boolean {
  // A high surrogate must be followed by a low one, and a low one preceded by a high one.
  return !/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(value);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function catalogItem(value: unknown): CatalogItem | undefined {
  if (!isRecord(value) || typeof value.name !== "string" || !isPlainFolderName(value.folder)) return undefined;
  const description = typeof value.description === "string" ? value.description : "";
  if (value.name.length > MAX_TOOL_NAME_UNITS || description.length > MAX_DESCRIPTION_UNITS) return undefined;
  const item: CatalogItem = {
    name: value.name,
    description,
    folder: value.folder,
    updated_at: typeof value.updated_at === "string" ? value.updated_at : "",
  };
  if (typeof value.id === "string") item.id = value.id;
  if (Array.isArray(value.dependencies)) {
    item.dependencies = value.dependencies.filter((d): d is string => typeof d === "string");
  }
  return item;
}

// The catalogue as the page uses it, or undefined when the text is not a catalogue at all (not an
// object). A `tools` member that is not an object holds no tools; a software key that is not a
// plain folder name, or whose value is not a list, is skipped; of entries naming the same folder
// under one software, the first is kept (a card is identified by the two).
export function checkedCatalog(value: unknown): Catalog | undefined {
  if (!isRecord(value)) return undefined;
  if (!isRecord(value.tools)) return { tools: {} };
  // Built from entries: a key such as "__proto__" stays an ordinary key.
  const tools: Array<[string, CatalogItem[]]> = [];
  for (const [software, list] of Object.entries(value.tools)) {
    if (!isPlainFolderName(software) || !Array.isArray(list)) continue;
    const seen = new Set<string>();
    const items: CatalogItem[] = [];
    for (const entry of list) {
      const item = catalogItem(entry);
      if (!item || seen.has(item.folder)) continue;
      seen.add(item.folder);
      items.push(item);
    }
    tools.push([software, items]);
  }
  return { tools: Object.fromEntries(tools) };
}

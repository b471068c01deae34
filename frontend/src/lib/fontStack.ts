// The engine (WebKitGTK) looks a font family up through fontconfig once per family and text
// style: every size and weight of text asks again for each family of the list that is not
// installed before it reaches one that is. The pages' sans-serif list names seven families of
// other systems before `sans-serif`; on a Linux desktop that has none of them, the first layout
// of the signed-in screen took 110-140 ms, about 90 ms of it in fontconfig (perf of the web
// process), and 29-49 ms with the list cut to `sans-serif`. A character the first font lacks
// (Japanese, Arabic, an emoji) walks the rest of the list the same way, again per style: the
// first Japanese text in eight styles took 134 ms to lay out with the sans-serif list's three
// missing emoji families and 55 ms without them, and any text in the code font 88-124 ms with
// its six missing families (and `ui-monospace`, Apple's alone) against 25-36 ms with
// `monospace` (bench/chat_first_script.py, a fresh window each). So every family of a list is
// tried once, at start, and those the engine would pass over are left out: the families the
// text is drawn in stay the same.

// CSS's generic families, which the engine always resolves. The `ui-` names are Apple's system
// fonts: elsewhere the engine looks them up like any family, so they are tried like one.
const GENERIC_FAMILIES = new Set([
  "serif",
  "sans-serif",
  "monospace",
  "cursive",
  "fantasy",
  "system-ui",
  "emoji",
  "math",
  "fangsong",
]);

// The families of a CSS font-family list, each as written (quotes kept).
export function splitFamilies(list: string): string[] {
  const families: string[] = [];
  let current = "";
  let quote: string | null = null;
  for (const c of list) {
    if (quote) {
      if (c === quote) quote = null;
    } else if (c === '"' || c === "'") {
      quote = c;
    } else if (c === ",") {
      families.push(current.trim());
      current = "";
      continue;
    }
    current += c;
  }
  families.push(current.trim());
  return families.filter((f) => f !== "");
}

// The list without the families that `installed` says the engine passes over; generic families
// stay. Undefined when nothing would be left out.
export function withoutMissingFamilies(list: string, installed: (family: string) => boolean): string | undefined {
  const families = splitFamilies(list);
  const kept = families.filter((f) => GENERIC_FAMILIES.has(f.toLowerCase()) || installed(f));
  // A list left empty would fall back to the engine's default font, not to what the list gave.
  return kept.length === families.length || kept.length === 0 ? undefined : kept.join(", ");
}

// Whether the engine draws text in the family: a line of text set in it, with a generic family
// behind, is as wide as the generic family's own only when the family is not there. Two
// generic families, so that a family drawn like one of them is still found. The line holds an
// emoji, so that an emoji font, which has no letters, is found too (unless the generic family
// reaches that same font for it, when leaving it out changes nothing).
export function familyProbe(context: CanvasRenderingContext2D): (family: string) => boolean {
  const sample = "mmmmmmmmmmlliWQ@#0123456789\u{1F600}";
  const widthIn = (font: string) => {
    context.font = font;
    return context.measureText(sample).width;
  };
  const bases = ["monospace", "serif"].map((base) => [base, widthIn(`72px ${base}`)] as const);
  return (family) => bases.some(([base, width]) => widthIn(`72px ${family}, ${base}`) !== width);
}

// Rewrites the custom property that holds a font-family list on the element (the page's root)
// without the families the engine would pass over. Where the list or a canvas is not to be had,
// it stays as it is.
export function leaveOutMissingFamilies(root: HTMLElement, property: string): void {
  const list = getComputedStyle(root).getPropertyValue(property).trim();
  if (!list) return;
  let context: CanvasRenderingContext2D | null;
  try {
    context = document.createElement("canvas").getContext("2d");
  } catch {
    return;
  }
  if (!context) return;
  const shorter = withoutMissingFamilies(list, familyProbe(context));
  if (shorter) root.style.setProperty(property, shorter);
}

// The renderings the page keeps (see renderClient.ts), by the entry's text.
import { LruCache } from "./lruCache";
import type { Rendered } from "./renderedTree";

// Results of entries drawn once, so that a row scrolled back into view or a chat opened again
// is drawn at once; weighed by what they hold (an entry's colours at most ROW_MAX_COLOUR_BYTES).
const RESULTS_WEIGHT = 24_000_000;
// Entries drawn plain for their time, shown until they are drawn again.
const FOR_NOW_WEIGHT = 4_000_000;
const weigh = (content: string, result: Rendered) => {
  if (result.kind !== "markdown") return content.length;
  let colours = 0;
  for (const block of Object.values(result.code)) colours += block.html.length + 4 * block.ends.length;
  return content.length + result.nodes * 64 + result.text + (result.mathBytes ?? 0) + colours;
};

export const keptResults = () => new LruCache<Rendered>(RESULTS_WEIGHT, weigh);
export const resultsForNow = () => new LruCache<Rendered>(FOR_NOW_WEIGHT, weigh);

// What one chat entry may cost the window. The work that depends on an entry's content runs
// in the render worker, each piece under a time limit; what the page itself must then do
// (build the entry's elements, lay out its text) follows the size of the worker's result,
// which is bounded here. Past a bound only that piece falls back to its plain form.

// Time one piece of the worker's work may take (the Markdown parsed, one formula typeset, a
// part of a code block highlighted) before the worker is ended and the piece drawn
// plain. Everyday pieces take a few milliseconds; a new worker's first pieces run before its
// script engine has compiled them, several times slower on a loaded machine. The window is
// free meanwhile: the limit only bounds how long the piece waits for its plain form. A time
// decides only that moment: the entry is asked again once the window rests, with every time
// limit doubled once.
export const PIECE_TIME_MS = 1_500;
// Time the worker may take to load what a piece needs (its own code, the highlighter and a
// language's grammar): loading is slow once, and holds only the worker.
export const LOAD_TIME_MS = 15_000;
// Time one entry's pieces may take in all, over every worker it needed: past it the entry is
// drawn with its formulas and code plain for now (40 formulas each just within their limit
// would otherwise hold the worker a minute, and the answers after them with it).
export const ENTRY_TIME_MS = 4_000;
// How long nothing waits for the worker before entries drawn plain for their time are asked
// again: a row coming into view, or a run's next answer, goes first.
export const ASK_AGAIN_AFTER_MS = 500;
// How long an entry's code may take to be coloured before the entry is shown without its
// colours meanwhile (a whole file takes the worker a few hundred milliseconds; a few lines, a
// few): an entry whose colours come sooner is drawn once.
export const DRAFT_AFTER_MS = 150;
// How long an entry waits for what a run's warm-up still loads (a grammar of the chat's last
// languages) before it goes to a new worker, which costs it some 350 ms of loading of its own.
export const WARM_UP_WAIT_MS = 1_000;
// How long the render worker stays with nothing to do before it ends, giving back its engine's
// memory (its code, the highlighter's grammars and themes, the parsers): after a 3,000-entry run
// (bench/session_memory.py), 311.7 -> 287.7 MiB as if alone with the shell's relief after the
// run, 0.61x -> 0.56x Chromium's, and 0.68x -> 0.63x 40 s later. Shorter than the shell's rest
// before that relief (30 s, shell/application.hpp), so that the relief finds it gone. While a
// run goes on the worker is kept (and started with the run), so that its answers are drawn as
// they arrive; the rest is counted from the run's end or the last entry drawn after it.
export const WORKER_REST_MS = 2_000;

// Nodes (elements and texts) one entry may put on the page as Markdown; past it the entry is
// drawn in its plain form. A 19 KB answer of prose, tables and code makes some 3,000 nodes, a
// 63 KB walkthrough of 40 steps some 3,800.
export const ROW_MAX_NODES = 8_000;
// What each code block's and diagram's frame costs the window (its header and label, copy
// button, scrolling body: some 10 nodes the tree does not hold), counted as nodes of the
// entry. A frame is drawn again at every scroll of the chat, and costs far more than its
// nodes: rows of one-line blocks held the window (the answer after them included) 18-88 ms
// for 100 blocks, 55-143 ms for 150, 54-288 ms for 200 and 187-710 ms for 478 (chat_hostile's
// watch, quiet). At 50 a row of 100 blocks is drawn, and one of some 150 or more is drawn in
// its plain form, half of them framed; a 63 KB walkthrough with 40 blocks stays within it.
export const FRAME_NODES = 50;
// Characters of prose one entry may draw as Markdown (a typeset formula's text among them),
// weighed by its cost in the real window (load 5-7, the longest gap of a 50 ms heartbeat while
// the answer is drawn, and while the next one arrives): prose of 12-48 KB in paragraphs 16-86
// ms, the next answer 13-95 ms. A line of prose is broken again at every width. Code is not
// weighed: a code body is a window over its lines (CodeLines.tsx), which costs the window the
// lines its box shows whatever the block holds.
export const ROW_MAX_TEXT = 48_000;
// Levels of nesting of the drawn tree (a formula's or the entry's): the page builds elements
// by recursion, and everyday answers nest a few dozen levels deep, formulas some more.
export const MAX_DEPTH = 160;
// Lines of a code block coloured as one piece of the worker's work (each part's grammar is
// carried on from the part before): a whole file is coloured in parts of a bounded time each,
// and an entry's time bounds them all.
export const COLOURED_LINES_AT_ONCE = 400;
// Bytes of coloured HTML one entry keeps (it crosses to the page and is kept with the entry's
// rendering): some 30,000 lines of everyday code, 60-110 bytes a line. The lines after it are
// drawn as written.
export const ROW_MAX_COLOUR_BYTES = 4_000_000;
// Elements of one typeset formula, and of all of an entry's, and the bytes of their HTML, which
// the page parses (a colour's name may be of any length); a formula past either is drawn as
// code text. Everyday formulas take 35-60 bytes an element. An entry's formulas are put on the
// page a frame's share at a time, those near the view first (mathsOnScreen.ts): all at once
// only where their HTML is small.
export const FORMULA_MAX_NODES = 3_000;
export const ROW_MAX_MATH_NODES = 20_000;
export const FORMULA_MAX_BYTES = 192_000;
export const ROW_MAX_MATH_BYTES = 1_280_000;
export const MATHS_AT_ONCE_BYTES = 24_000;
export const MATHS_PER_FRAME_BYTES = 24_000;
// Characters of one formula's text, as the window lays it out, and of its source: a 20-line
// derivation lays out some 1,200. A longer formula is
// drawn as code text, and is not typeset at all where its source is longer.
export const FORMULA_MAX_TEXT = 4_000;
// Macro expansions one formula may take. Everyday formulas take a few dozen (a matrix with
// dots ten, a line of relations forty).
export const MATH_MAX_EXPAND = 500;

// Plain text longer than this (or changing writing direction more often than a drawn text may)
// is drawn as a window over its lines (TextLines.tsx): only the lines in view are laid out. The
// window's box is at most this tall, as a code body's is (it scrolls).
export const WINDOWED_TEXT_CHARS = 20_000;
export const TEXT_WINDOW_MAX_PX = 400;

// The end of a long text, begun after a line break near the cut where there is one, never
// inside a character's pair of UTF-16 units; `hidden` counts the characters left out.
export function clipEndForDisplay(text: string, limit: number): { shown: string; hidden: number } {
  if (text.length <= limit) return { shown: text, hidden: 0 };
  let start = text.length - limit;
  const lineBreak = text.indexOf("\n", start);
  if (lineBreak >= 0 && lineBreak < start + limit * 0.2) start = lineBreak + 1;
  else {
    const code = text.charCodeAt(start);
    if (code >= 0xdc00 && code <= 0xdfff) start++;
  }
  return { shown: text.slice(start), hidden: start };
}

// Text as the window may lay it out. A base character followed by thousands of combining
// marks (or a run of zero-width joiners) is one cluster to the text engine, which shapes it
// again and again: 20,000 accents on one letter held the window for seconds, as Markdown and
// as plain text alike. After 30 such characters (the stream-safe limit of Unicode) the rest of
// a run is left out of the drawing and a short note takes its place; copying gives the text
// as it was written.

// Characters that attach to the character before them: combining marks (variation selectors
// among them), the zero-width joiner and non-joiner. Tabs too: each is laid out from the
// column the ones before it end at, and half a megabyte of them held the window for most of
// a minute; past 30 in a row they are left out the same way.
const ATTACHED = /[\p{M}\u200C\u200D]{31,}|\t{31,}/gu;
export const MAX_ATTACHED = 30;

// A place where a line may break that the text does not offer: drawn as a <wbr>, which copies
// as nothing. A word of thousands of characters is one unbreakable run to the line breaker,
// which measures it again for every place it tries: 20,000 characters of alternating Latin
// and Hebrew letters held the window for 86 s, and 191 ms with a break every 100.
export const BREAK = { break: true } as const;
export const LONG_WORD = 100;
const LONG_RUN = /\S{101,}/gu;
// Never broken before: what attaches to the character before it, and the second of a pair of
// flag letters.
const ATTACHES = /^[\p{M}\u200C\u200D]$/u;
const FLAG_LETTER = /^[\u{1F1E6}-\u{1F1FF}]$/u;

export type BoundedPiece = string | { elided: string; note: string } | typeof BREAK;

const COUNT = new Intl.NumberFormat("en-US");
const elisionNote = (count: number, tabs: boolean) =>
  ` [${COUNT.format(count)} more ${tabs ? "tabs" : "marks"} not shown]`;

// The text in drawable pieces: runs kept as they are, each part left out with its note, and a
// break after every LONG_WORD characters of a longer word. A text with neither is returned as
// one piece, the same string.
export function boundText(text: string): BoundedPiece[] {
  if (!needsBounding(text)) return [text];
  const pieces: BoundedPiece[] = [];
  let from = 0;
  for (const match of text.matchAll(ATTACHED)) {
    // Code points, not code units: a mark outside the basic plane is two of them.
    const run = [...match[0]];
    const kept = run.slice(0, MAX_ATTACHED).join("");
    const end = match.index + match[0].length;
    breakLongWords(text.slice(from, match.index) + kept, pieces);
    const elided = run.slice(MAX_ATTACHED).join("");
    pieces.push({ elided, note: elisionNote(run.length - MAX_ATTACHED, run[0] === "\t") });
    from = end;
  }
  if (from < text.length) breakLongWords(text.slice(from), pieces);
  return pieces;
}

function breakLongWords(text: string, pieces: BoundedPiece[]) {
  let from = 0;
  for (const match of text.matchAll(LONG_RUN)) {
    let since = 0;
    let before = "";
    for (let at = match.index; at < match.index + match[0].length;) {
      const character = String.fromCodePoint(text.codePointAt(at)!);
      const joined =
        ATTACHES.test(character) || before === "\u200D" || (FLAG_LETTER.test(character) && FLAG_LETTER.test(before));
      if (since >= LONG_WORD && !joined) {
        pieces.push(text.slice(from, at), BREAK);
        from = at;
        since = 0;
      }
      since++;
      before = character;
      at += character.length;
    }
  }
  if (from < text.length) pieces.push(text.slice(from));
}

const found = (pattern: RegExp, text: string) => {
  pattern.lastIndex = 0;
  const yes = pattern.test(text);
  pattern.lastIndex = 0;
  return yes;
};

// Whether a text needs bounding at all (the common case is no).
export function needsBounding(text: string): boolean {
  return found(ATTACHED, text) || found(LONG_RUN, text);
}

// Changes of writing direction one drawn text may hold. Each is a run of its own to the text
// engine, laid out and shaped apart: 20,000 of them (Latin and Hebrew letters alternating, drawn
// as plain text) held the window 200-400 ms, 8,000 up to 60 ms, and cut at this bound 30-93 ms
// (chat_hostile's watch, quiet). Everyday text that mixes the two directions changes a few hundred times in 20,000 characters.
export const MAX_DIRECTION_CHANGES = 5_000;

// The blocks Unicode writes from right to left by default: Hebrew, Arabic and their
// neighbours. Their marks and punctuation count with them, which only ever joins a run.
const RIGHT_TO_LEFT_BLOCKS: readonly (readonly [number, number])[] = [
  [0x0590, 0x08ff],
  [0xfb1d, 0xfdff],
  [0xfe70, 0xfefe],
  [0x10800, 0x10fff],
  [0x1e800, 0x1efff],
];
const RIGHT_TO_LEFT = new RegExp(
  `[${RIGHT_TO_LEFT_BLOCKS.map(([from, to]) => `\\u{${from.toString(16)}}-\\u{${to.toString(16)}}`).join("")}]`,
  "u",
);
// Whether anything in the text is written right to left.
export const writesRightToLeft = (text: string) => RIGHT_TO_LEFT.test(text);
const isRightToLeft = (c: number) => RIGHT_TO_LEFT_BLOCKS.some(([from, to]) => c >= from && c <= to);
// Elsewhere letters and digits run left to right; spaces, punctuation and marks take the
// direction of what is around them and change nothing.
const DIRECTED = /[\p{L}\p{N}]/u;

// Where a text's drawing must end to hold at most `limit` changes of direction: the text's
// length when it holds fewer. `changes` counts all of them, or, `whole` false, those up to
// there (the text past it is not read).
export function directionBound(
  text: string,
  limit = MAX_DIRECTION_CHANGES,
  whole = true,
): { end: number; changes: number } {
  // Text with nothing written right to left, the common case, is not read at all.
  if (!writesRightToLeft(text)) return { end: text.length, changes: 0 };
  let changes = 0;
  let end = text.length;
  let rightToLeft: boolean | null = null;
  for (let at = 0; at < text.length; at++) {
    const c = text.codePointAt(at)!;
    let direction: boolean | null = null;
    if (isRightToLeft(c)) direction = true;
    else if (c < 0x80)
      direction = (c >= 0x30 && c <= 0x39) || ((c | 0x20) >= 0x61 && (c | 0x20) <= 0x7a) ? false : null;
    else if (DIRECTED.test(String.fromCodePoint(c))) direction = false;
    if (direction !== null) {
      if (rightToLeft !== null && direction !== rightToLeft && ++changes === limit + 1) {
        end = at;
        if (!whole) break;
      }
      rightToLeft = direction;
    }
    if (c > 0xffff) at++;
  }
  return { end, changes };
}

// The text as drawn, each part left out replaced by its note (a break is no text).
export const boundedString = (text: string) =>
  boundText(text)
    .map((piece) => (typeof piece === "string" ? piece : "note" in piece ? piece.note : ""))
    .join("");

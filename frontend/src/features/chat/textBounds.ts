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

export type BoundedPiece = string | { elided: string; note: string };

const COUNT = new Intl.NumberFormat("en-US");
const elisionNote = (count: number, tabs: boolean) =>
  ` [${COUNT.format(count)} more ${tabs ? "tabs" : "marks"} not shown]`;

// The text in drawable pieces: runs kept as they are, and each part left out with its note.
// A text with no overlong run is returned as one piece, the same string.
export function boundText(text: string): BoundedPiece[] {
  if (!needsBounding(text)) return [text];
  const pieces: BoundedPiece[] = [];
  let from = 0;
  for (const match of text.matchAll(ATTACHED)) {
    // Code points, not code units: a mark outside the basic plane is two of them.
    const run = [...match[0]];
    const kept = run.slice(0, MAX_ATTACHED).join("");
    const end = match.index + match[0].length;
    pieces.push(text.slice(from, match.index) + kept);
    const elided = run.slice(MAX_ATTACHED).join("");
    pieces.push({ elided, note: elisionNote(run.length - MAX_ATTACHED, run[0] === "\t") });
    from = end;
  }
  if (from < text.length) pieces.push(text.slice(from));
  return pieces;
}

// Whether a text needs bounding at all (the common case is no).
export function needsBounding(text: string): boolean {
  ATTACHED.lastIndex = 0;
  const found = ATTACHED.test(text);
  ATTACHED.lastIndex = 0;
  return found;
}

// The text as drawn, each part left out replaced by its note.
export const boundedString = (text: string) =>
  boundText(text)
    .map((piece) => (typeof piece === "string" ? piece : piece.note))
    .join("");

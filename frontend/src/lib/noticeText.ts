// The program's own sentences with outside values in them: the chat's notices (a tool's name,
// a line Claude Code wrote on its error stream, a service's message, the back-end's reason)
// and a name in a dialog or a placeholder. The value is shown as written, but kept apart from
// the sentence for the writing direction: a name ending in a right-to-left override (U+202E),
// an embedding (U+202B) or an unclosed isolate (U+2067) would otherwise turn or move the
// sentence's words after it (`✅ Tool "Walls` + U+202E + `" saved` drawn as `✅ Tool "Wallsdevas "`). A notice
// keeps its text as written and where its outside values lie; its drawing isolates each one
// (an element of its own direction, `components/Isolated.tsx`), so a copy gives the text as
// written. Where only text can be shown (a placeholder) the isolation is in the text
// (`isolatedText`).
import type { ChatMessage, TextSpan } from "./types";

// A name inside a notice's sentence: only a line break, with the blanks around it, becomes
// one blank, as it would split the sentence.
export function nameInNotice(name: string): string {
  return name.replace(/[^\S\r\n\u2028\u2029]*[\r\n\u2028\u2029]\s*/g, " ");
}

// A notice's text and where its outside values lie in it, in order.
export interface Notice {
  readonly text: string;
  readonly outside: readonly TextSpan[];
}

// Words of the program's own, with no outside value in them.
export const ownWords = (text: string): Notice => ({ text, outside: [] });

// A chat entry's text, a notice's with where its outside values lie.
export function entryText(text: string | Notice): Pick<ChatMessage, "content" | "outside"> {
  if (typeof text === "string") return { content: text };
  return text.outside.length > 0 ? { content: text.text, outside: text.outside } : { content: text.text };
}

// notice`✅ Tool "${name}" saved successfully`: the template's own words are the program's;
// a text put into it is an outside value, a notice put into it keeps its own.
export function notice(words: TemplateStringsArray, ...values: ReadonlyArray<string | Notice>): Notice {
  const parts: Notice[] = [];
  words.forEach((word, i) => {
    parts.push(ownWords(word));
    if (i >= values.length) return;
    const value = values[i];
    parts.push(typeof value === "string" ? { text: value, outside: value ? [[0, value.length]] : [] } : value);
  });
  return joinNotices(parts, "");
}

// Notices one after another, with the program's `separator` between them.
export function joinNotices(notices: readonly Notice[], separator: string): Notice {
  let text = "";
  const outside: TextSpan[] = [];
  notices.forEach((part, i) => {
    if (i > 0) text += separator;
    for (const [from, to] of part.outside) outside.push([text.length + from, text.length + to]);
    text += part.text;
  });
  return { text, outside };
}

// Characters that end a paragraph for the writing direction: what an isolate or embedding
// opened before them does not reach past them, so a value is isolated line by line.
// eslint-disable-next-line no-control-regex -- the separators of paragraphs are control characters
const PARAGRAPH_END = /[\n\r\u001c-\u001e\u0085\u2029]/g;
const DIRECTION_CONTROL = /[\u202a-\u202e\u2066-\u2069]/;

const EMBEDDINGS = new Set(["\u202a", "\u202b", "\u202d", "\u202e"]);
const ISOLATES = new Set(["\u2066", "\u2067", "\u2068"]);
const PDF = "\u202c";
const PDI = "\u2069";

// What a line of text leaves open for the writing direction, closed: a pop (U+202C) for each
// embedding or override and a pop (U+2069) for each isolate still open at its end, innermost
// first, as the direction's rules match them. Only as many pops of isolates as are open: one
// more would close the isolate around the value itself.
export function closersOf(line: string): string {
  if (!DIRECTION_CONTROL.test(line)) return "";
  const open: string[] = [];
  for (const c of line) {
    if (EMBEDDINGS.has(c)) open.push(PDF);
    else if (ISOLATES.has(c)) open.push(PDI);
    else if (c === PDF) {
      // A pop of an embedding inside an isolate opened after it is ignored.
      if (open[open.length - 1] === PDF) open.pop();
    } else if (c === PDI) {
      // A pop of an isolate closes the embeddings opened inside it too.
      const at = open.lastIndexOf(PDI);
      if (at >= 0) open.length = at;
    }
  }
  return open.reverse().join("");
}

// A notice's text in pieces: the program's words, and each line of an outside value with
// what it leaves open (`close`), to be isolated. Spans past the text's end are cut there (a
// drawing may show only the beginning of a text).
export interface NoticePiece {
  text: string;
  outside: boolean;
  close: string;
}

export function noticePieces(text: string, outside: readonly TextSpan[] = []): NoticePiece[] {
  const pieces: NoticePiece[] = [];
  const push = (from: number, to: number, isOutside: boolean) => {
    if (to <= from) return;
    const piece = text.slice(from, to);
    const last = pieces[pieces.length - 1];
    if (!isOutside && last && !last.outside) {
      last.text += piece;
      return;
    }
    pieces.push({ text: piece, outside: isOutside, close: isOutside ? closersOf(piece) : "" });
  };
  let at = 0;
  for (const [spanFrom, spanTo] of outside) {
    const from = Math.max(at, Math.min(spanFrom, text.length));
    const to = Math.max(from, Math.min(spanTo, text.length));
    push(at, from, false);
    let line = from;
    PARAGRAPH_END.lastIndex = from;
    for (let end = PARAGRAPH_END.exec(text); end && end.index < to; end = PARAGRAPH_END.exec(text)) {
      push(line, end.index, true);
      push(end.index, end.index + 1, false);
      line = end.index + 1;
    }
    push(line, to, true);
    at = to;
  }
  push(at, text.length, false);
  return pieces;
}

const FSI = "\u2068";

// The text with each outside value's lines isolated in the text itself (first strong isolate
// ... pop), for where only text can be shown: a placeholder, or a text too long to be drawn
// in pieces.
export function isolatedText(text: string, outside: readonly TextSpan[] = [[0, text.length]]): string {
  return noticePieces(text, outside)
    .map((p) => (p.outside ? FSI + p.text + p.close + PDI : p.text))
    .join("");
}

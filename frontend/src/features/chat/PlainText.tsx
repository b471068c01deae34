// A chat entry drawn as plain text: an entry without code whose Markdown would cost the window
// too much (see renderBudget; one with code is drawn in its plain form, plainForm.ts), one not
// rendered yet, or one whose drawing failed. Only the beginning of
// a long text is drawn, and overlong runs of combining marks are cut (see textBounds); copying
// a selection that holds a cut part whole copies the text as it was written.
import { useEffect, useLayoutEffect, useRef, type KeyboardEvent, type RefObject } from "react";
import { clipForDisplay } from "./renderBudget";
import { boundText, boundedString } from "./textBounds";

// The drawn elements of the cut texts on the page: the whole text, the part drawn and the note
// after it. A drawing of more than text (code frames among it) has no `shown`: the part of a
// selection it holds is found in the document.
interface Cut {
  whole: string;
  shown: string | null;
  note: string;
}
const cutTexts = new Map<Element, Cut>();

function inDocumentOrder(a: Element, b: Element): number {
  return a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1;
}

// Whether the range holds all of the element's text.
function holds(range: Range, element: Element): boolean {
  const contents = document.createRange();
  contents.selectNodeContents(element);
  return (
    range.compareBoundaryPoints(Range.START_TO_START, contents) <= 0 &&
    range.compareBoundaryPoints(Range.END_TO_END, contents) >= 0
  );
}

// A run of combining marks left out of the drawing (in plain and Markdown text alike): its
// note stands for the marks, which the element keeps.
const ELIDED = "[data-elided]";
const elidedCut = (element: Element): Cut => ({
  whole: element.getAttribute("data-elided") ?? "",
  shown: "",
  note: element.textContent ?? "",
});

// The texts the range holds whole whose drawing stands for other text: cut texts and left-out
// marks (those inside a held cut text go with it).
function heldCuts(range: Range): Map<Element, Cut> {
  const held = new Map<Element, Cut>();
  const cuts = [...cutTexts.keys()].filter((e) => holds(range, e));
  const root = range.commonAncestorContainer;
  const scope = root instanceof Element ? root : root.parentElement;
  const elided = scope ? [...scope.querySelectorAll(ELIDED)] : [];
  if (scope?.matches(ELIDED)) elided.push(scope);
  for (const element of [...cuts, ...elided].sort(inDocumentOrder)) {
    if (cutTexts.has(element)) held.set(element, cutTexts.get(element)!);
    else if (holds(range, element) && !cuts.some((cut) => cut.contains(element))) held.set(element, elidedCut(element));
  }
  return held;
}

// The selection's text with the drawn part of every cut text it holds whole replaced by that
// text; null when it holds none.
export function copiedText(selection: Selection): string | null {
  if (selection.rangeCount === 0 || selection.isCollapsed) return null;
  const range = selection.getRangeAt(0);
  const held = heldCuts(range);
  if (held.size === 0) return null;
  // All of one cut text and nothing else: its whole text.
  const [[first, cut]] = held;
  if (held.size === 1 && first.contains(range.commonAncestorContainer)) return cut.whole;
  if ([...held.values()].some((c) => c.shown === null)) return copiedFromDocument(range, held);
  let text = selection.toString();
  let from = 0;
  for (const { whole, shown, note } of held.values()) {
    const at = text.indexOf(shown || note, from);
    const noteAt = at < 0 ? -1 : shown ? text.indexOf(note, at + shown.length) : at;
    if (noteAt < 0) return copiedFromDocument(range, held);
    text = text.slice(0, at) + whole + text.slice(noteAt + note.length);
    from = at + whole.length;
  }
  return text;
}

// The same from the document's text, for a selection whose text does not hold the drawn part
// as the document does: the pieces between the cut texts as they stand, and their whole texts.
function copiedFromDocument(range: Range, held: Map<Element, Cut>): string {
  const pieces: string[] = [];
  const cursor = document.createRange();
  cursor.setStart(range.startContainer, range.startOffset);
  for (const [element, cut] of held) {
    const before = cursor.cloneRange();
    before.setEndBefore(element);
    pieces.push(before.toString(), cut.whole);
    cursor.setStartAfter(element);
  }
  cursor.setEnd(range.endContainer, range.endOffset);
  pieces.push(cursor.toString());
  return pieces.join("");
}

export function onCopy(event: ClipboardEvent) {
  const selection = document.getSelection();
  const text = selection && event.clipboardData ? copiedText(selection) : null;
  if (text === null) return;
  event.clipboardData!.setData("text/plain", text);
  event.preventDefault();
}

function register(element: Element, cut: Cut): () => void {
  listenForCopies();
  cutTexts.set(element, cut);
  return () => cutTexts.delete(element);
}

// One listener for the window, from the first text drawn with a part left out.
let listening = false;
export function listenForCopies() {
  if (listening) return;
  listening = true;
  document.addEventListener("copy", onCopy);
}

const COUNT = new Intl.NumberFormat("en-US");

// Select-all in a cut text selects that text, not the whole window.
export function selectAllHere(event: KeyboardEvent<HTMLDivElement>) {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.key.toLowerCase() !== "a") return;
  event.preventDefault();
  document.getSelection()?.selectAllChildren(event.currentTarget);
}

// The drawn part with its overlong runs of marks cut, each with its note, and its long words
// given places to break.
export function Bounded({ text }: { text: string }) {
  const pieces = boundText(text);
  const cut = pieces.some((piece) => typeof piece === "object" && "elided" in piece);
  useLayoutEffect(() => {
    if (cut) listenForCopies();
  }, [cut]);
  if (pieces.length === 1) return <>{text}</>;
  return (
    <>
      {pieces.map((piece, i) =>
        typeof piece === "string" ? (
          piece
        ) : "elided" in piece ? (
          <span key={i} className="elided-marks" data-elided={piece.elided}>
            {piece.note}
          </span>
        ) : (
          <wbr key={i} />
        ),
      )}
    </>
  );
}

// An element drawing the beginning of `whole`, more than text: a selection that holds it whole
// copies `whole`.
export function useCopiedWhole(host: RefObject<Element | null>, whole: string | undefined) {
  useEffect(() => {
    if (whole === undefined || !host.current) return;
    return register(host.current, { whole, shown: null, note: "" });
  }, [host, whole]);
}

export function PlainText({ text, className = "" }: { text: string; className?: string }) {
  const { shown, hidden } = clipForDisplay(text);
  const note =
    hidden > 0
      ? `… ${COUNT.format(hidden)} more characters not shown; Ctrl+A and Ctrl+C here copy the whole message.`
      : "";
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!note || !host.current) return;
    return register(host.current, { whole: text, shown: boundedString(shown), note });
  }, [text, shown, note]);
  // A long word breaks where it would overflow, not at any character: the bubble fits its
  // text, and "anywhere" made the engine weigh every character to find the narrowest it could
  // be (a 20 KB list indented by runs of spaces: 260 ms to lay out, 6 ms with this).
  return (
    <div
      ref={host}
      className={`whitespace-pre-wrap break-words ${className}`}
      data-testid="plain-text"
      data-cut={note ? "" : undefined}
      tabIndex={note ? 0 : undefined}
      onKeyDown={note ? selectAllHere : undefined}
    >
      <Bounded text={shown} />
      {note && (
        <span className="block mt-2 text-xs italic opacity-70" data-testid="plain-text-note">
          {note}
        </span>
      )}
    </div>
  );
}

// A chat entry drawn as plain text: an entry the Markdown renderer would take too long over
// (see renderBudget), or one whose drawing failed. Only the beginning of a long text is
// drawn; copying a selection that holds the whole drawn part copies the whole text.
import { useEffect, useRef, type KeyboardEvent } from "react";
import { clipForDisplay } from "./renderBudget";

// The drawn elements of the cut texts on the page: the whole text, the part drawn and the note
// after it.
interface Cut {
  whole: string;
  shown: string;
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

// The selection's text with the drawn part of every cut text it holds whole replaced by that
// text; null when it holds none.
export function copiedText(selection: Selection): string | null {
  if (selection.rangeCount === 0 || selection.isCollapsed) return null;
  const range = selection.getRangeAt(0);
  const held = [...cutTexts.keys()].filter((e) => holds(range, e)).sort(inDocumentOrder);
  if (held.length === 0) return null;
  let text = selection.toString();
  let from = 0;
  for (const element of held) {
    const { whole, shown, note } = cutTexts.get(element)!;
    const at = text.indexOf(shown, from);
    const noteAt = at < 0 ? -1 : text.indexOf(note, at + shown.length);
    if (noteAt < 0) return copiedFromDocument(range, held);
    text = text.slice(0, at) + whole + text.slice(noteAt + note.length);
    from = at + whole.length;
  }
  return text;
}

// The same from the document's text, for a selection whose text does not hold the drawn part
// as the document does: the pieces between the cut texts as they stand, and their whole texts.
function copiedFromDocument(range: Range, held: Element[]): string {
  const pieces: string[] = [];
  const cursor = document.createRange();
  cursor.setStart(range.startContainer, range.startOffset);
  for (const element of held) {
    const before = cursor.cloneRange();
    before.setEndBefore(element);
    pieces.push(before.toString(), cutTexts.get(element)!.whole);
    cursor.setStartAfter(element);
  }
  cursor.setEnd(range.endContainer, range.endOffset);
  pieces.push(cursor.toString());
  return pieces.join("");
}

function onCopy(event: ClipboardEvent) {
  const selection = document.getSelection();
  const text = selection && event.clipboardData ? copiedText(selection) : null;
  if (text === null) return;
  event.clipboardData!.setData("text/plain", text);
  event.preventDefault();
}

function register(element: Element, cut: Cut): () => void {
  if (cutTexts.size === 0) document.addEventListener("copy", onCopy);
  cutTexts.set(element, cut);
  return () => {
    cutTexts.delete(element);
    if (cutTexts.size === 0) document.removeEventListener("copy", onCopy);
  };
}

const COUNT = new Intl.NumberFormat("en-US");

// Select-all in a cut text selects that text, not the whole window.
function selectAllHere(event: KeyboardEvent<HTMLDivElement>) {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.key.toLowerCase() !== "a") return;
  event.preventDefault();
  document.getSelection()?.selectAllChildren(event.currentTarget);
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
    return register(host.current, { whole: text, shown, note });
  }, [text, shown, note]);
  return (
    <div
      ref={host}
      className={`whitespace-pre-wrap [overflow-wrap:anywhere] ${className}`}
      data-testid="plain-text"
      data-cut={note ? "" : undefined}
      tabIndex={note ? 0 : undefined}
      onKeyDown={note ? selectAllHere : undefined}
    >
      {shown}
      {note && (
        <span className="block mt-2 text-xs italic opacity-70" data-testid="plain-text-note">
          {note}
        </span>
      )}
    </div>
  );
}

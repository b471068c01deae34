// What copying a selection in the chat gives: the text as written. A drawing that stands for
// other text (a left-out run of combining marks, shown as its note; an entry's plain form,
// whose long texts are windows) is copied as the text it stands for when the selection holds it
// whole, and a window over a long text (a code body, a long plain text; see textWindows.ts) as
// the part of its text between the selection's ends, its lines out of view included.
import { useEffect, type KeyboardEvent, type RefObject } from "react";
import { windowsIn } from "./textWindows";

// Elements on the page that stand for another text when held whole.
const wholeTexts = new Map<Element, string>();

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

// What the range meets whose drawing stands for other text, in document order, each with the
// text it stands for: elements held whole, and the part of each window it meets (what lies
// inside another of them goes with it).
function replacements(range: Range): { element: Element; text: string }[] {
  const found: { element: Element; text: string }[] = [];
  for (const [element, whole] of wholeTexts)
    if (element.isConnected && holds(range, element)) found.push({ element, text: whole });
  const inside = (element: Element) => found.some((f) => f.element !== element && f.element.contains(element));
  for (const window of windowsIn(range)) if (!inside(window.element)) found.push(window);
  const root = range.commonAncestorContainer;
  const scope = root instanceof Element ? root : root.parentElement;
  const elided = scope ? [...scope.querySelectorAll(ELIDED)] : [];
  if (scope?.matches(ELIDED)) elided.push(scope);
  for (const element of elided)
    if (holds(range, element) && !found.some((f) => f.element.contains(element)))
      found.push({ element, text: element.getAttribute("data-elided") ?? "" });
  return found
    .filter((f) => !found.some((g) => g !== f && g.element.contains(f.element)))
    .sort((a, b) => inDocumentOrder(a.element, b.element));
}

// The selection's text with what it meets of every drawing that stands for another text
// replaced by that text; null when it meets none.
export function copiedText(selection: Selection): string | null {
  if (selection.rangeCount === 0 || selection.isCollapsed) return null;
  const range = selection.getRangeAt(0);
  const found = replacements(range);
  if (found.length === 0) return null;
  // Within one of them: its text alone.
  if (found.length === 1 && found[0].element.contains(range.commonAncestorContainer)) return found[0].text;
  const pieces: string[] = [];
  const cursor = document.createRange();
  cursor.setStart(range.startContainer, range.startOffset);
  for (const { element, text } of found) {
    const before = cursor.cloneRange();
    if (element.contains(range.startContainer)) before.collapse(true);
    else before.setEndBefore(element);
    const between = before.toString();
    // A window is a block of its own: its text begins and ends on a line of its own.
    const block = !element.matches(ELIDED);
    pieces.push(between, block && between && !between.endsWith("\n") ? "\n" : "", text);
    if (element.contains(range.endContainer)) return pieces.join("");
    cursor.setStartAfter(element);
    if (block) pieces.push("\n");
  }
  cursor.setEnd(range.endContainer, range.endOffset);
  const rest = cursor.toString();
  pieces.push(rest);
  const out = pieces.join("");
  return rest ? out : out.replace(/\n$/, "");
}

export function onCopy(event: ClipboardEvent) {
  const selection = document.getSelection();
  const text = selection && event.clipboardData ? copiedText(selection) : null;
  if (text === null) return;
  event.clipboardData!.setData("text/plain", text);
  event.preventDefault();
}

// One listener for the window, from the first drawing that stands for other text.
let listening = false;
export function listenForCopies() {
  if (listening) return;
  listening = true;
  document.addEventListener("copy", onCopy);
}

// Select-all pressed in a drawing that stands for other text selects that drawing (`element`,
// else the one listening), not the whole window.
export function selectAllIn(event: KeyboardEvent<HTMLElement>, element: Element | null = event.currentTarget) {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.key.toLowerCase() !== "a" || !element) return;
  event.preventDefault();
  document.getSelection()?.selectAllChildren(element);
}
export const selectAllHere = (event: KeyboardEvent<HTMLElement>) => selectAllIn(event);

// An element that stands for `whole` when a selection holds it whole.
export function useCopiedWhole(host: RefObject<Element | null>, whole: string | undefined) {
  useEffect(() => {
    const element = host.current;
    if (whole === undefined || !element) return;
    listenForCopies();
    wholeTexts.set(element, whole);
    return () => void wholeTexts.delete(element);
  }, [host, whole]);
}

// Typeset formulas put on the page a few at a time. A formula's drawing is dozens to hundreds of
// elements the window lays out with their own fonts and measures: sixty of them in one answer
// held the window over 400 ms when drawn at once. An entry whose formulas are few is drawn with
// them; past that, each formula stands as a placeholder of about its size until it is put in,
// those near the view first, a frame's share at a time.
import { MATHS_AT_ONCE_BYTES, MATHS_PER_FRAME_BYTES } from "./renderBudget";

interface Waiting {
  element: HTMLElement;
  html: string;
  near: boolean;
}

const waiting = new Map<HTMLElement, Waiting>();
let frame = 0;
// One observer for each list the formulas are in: the list's own box is what is in view (the
// window's would clip a margin past the list's edges to nothing).
const observers = new Map<Element | null, IntersectionObserver>();
const LIST = "[data-testid=message-list]";

function put(item: Waiting) {
  item.element.innerHTML = item.html;
  item.element.removeAttribute("data-maths-waiting");
  unwatch(item.element);
  waiting.delete(item.element);
}

function next() {
  frame = 0;
  let budget = MATHS_PER_FRAME_BYTES;
  // Near the view first, then the others in the order they came.
  for (const near of [true, false])
    for (const item of [...waiting.values()]) {
      if (item.near !== near || !item.element.isConnected) continue;
      if (budget <= 0) break;
      budget -= item.html.length;
      put(item);
    }
  for (const [element] of waiting) if (!element.isConnected) waiting.delete(element);
  if (waiting.size > 0) return schedule();
  // Nothing waits: no list is held on to.
  for (const observer of observers.values()) observer.disconnect();
  observers.clear();
}

function schedule() {
  frame ||= requestAnimationFrame(next);
}

function watch(element: HTMLElement) {
  if (typeof IntersectionObserver !== "function") return;
  const root = element.closest(LIST);
  let observer = observers.get(root);
  if (!observer) {
    observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          const item = waiting.get(entry.target as HTMLElement);
          if (item) item.near = entry.isIntersecting;
        }
      },
      // A view's height above and below: what a scroll brings in next.
      { root, rootMargin: "100% 0px" },
    );
    observers.set(root, observer);
  }
  observer.observe(element);
}

function unwatch(element: HTMLElement) {
  for (const observer of observers.values()) observer.unobserve(element);
}

const STRUT = /class="strut" style="height:([\d.]+)em/g;
const TAG = /<[^>]*>/g;

// A formula's likely size before it is put in: as tall as its tallest part (KaTeX writes each
// line's height on it), about as wide as its glyphs, and nothing to see.
export function placeholderOf(html: string): string {
  let height = 1;
  for (const [, em] of html.matchAll(STRUT)) height = Math.max(height, Number(em));
  const glyphs = html.replace(TAG, "").length;
  // KaTeX draws at 1.21 times the text's size.
  const size = `width:${(0.6 * 1.21 * glyphs).toFixed(1)}em;height:${(1.21 * height).toFixed(2)}em`;
  const box = `<span style="display:inline-block;vertical-align:middle;${size}"></span>`;
  return html.startsWith('<span class="katex-display">') ? `<span class="katex-display">${box}</span>` : box;
}

// Puts the formula's drawing into `element` now (an entry whose formulas' HTML is small) or in
// a coming frame. Returns what withdraws a formula not yet put in.
export function typesetInto(element: HTMLElement, html: string, entryBytes: number): () => void {
  if (entryBytes <= MATHS_AT_ONCE_BYTES) {
    element.innerHTML = html;
    return () => {};
  }
  element.innerHTML = placeholderOf(html);
  element.setAttribute("data-maths-waiting", "");
  waiting.set(element, { element, html, near: false });
  watch(element);
  schedule();
  return () => {
    waiting.delete(element);
    unwatch(element);
  };
}

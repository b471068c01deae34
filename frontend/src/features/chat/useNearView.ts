// What is near the view: an entry's costly parts (a diagram's picture, a code body's lines)
// are made as they come near it, so that what lies far below costs nothing until scrolled to.
import { useLayoutEffect, useState, type RefObject } from "react";

// How near the view counts as near: a view's height above and below it, what a scroll brings
// in next.
const NEAR_VIEW = "100% 0px";

// The box that scrolls the block: its edges, not the window's, bound what is in view.
function scrollerOf(element: HTMLElement): Element | null {
  for (let e = element.parentElement; e; e = e.parentElement) {
    const overflow = getComputedStyle(e).overflowY;
    if (overflow === "auto" || overflow === "scroll") return e;
  }
  return null;
}

// Whether `element` is within a view's height of the view now.
function nearNow(element: HTMLElement, scroller: Element | null): boolean {
  const box = element.getBoundingClientRect();
  const view = scroller ? scroller.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
  const margin = view.bottom - view.top;
  return box.bottom >= view.top - margin && box.top <= view.bottom + margin;
}

// Whether the element has come near the view of the box that scrolls it; once it has, it
// stays so (what was drawn for it stays drawn).
export function useNearView(place: RefObject<HTMLElement | null>): boolean {
  const [near, setNear] = useState(false);
  useLayoutEffect(() => {
    const element = place.current;
    if (near || !element) return;
    const seen = () => setNear(true);
    const scroller = scrollerOf(element);
    // Drawn where the reader is (an answer arriving, a row scrolled to): asked at once, not a
    // frame later.
    if (nearNow(element, scroller) || typeof IntersectionObserver !== "function") return seen();
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((entry) => entry.isIntersecting)) return;
        observer.disconnect();
        seen();
      },
      { root: scroller, rootMargin: NEAR_VIEW },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [near, place]);
  return near;
}

// The selection's ends inside a window over a long text, kept as offsets of its text: the
// lines or pieces under them stay in the document (the window draws them wherever its box is
// scrolled), and where the window draws them again (their colours come) the selection is put
// back as it was.
import { useLayoutEffect, useRef, type RefObject } from "react";
import { listenForCopies } from "./copying";
import { registerWindow, restoreSelection, selectionIn, type TextWindow } from "./textWindows";

export interface KeptSelection {
  anchor: number | null;
  focus: number | null;
}

export function useKeptSelection(element: RefObject<HTMLElement | null>, text: string): RefObject<KeptSelection> {
  const kept = useRef<KeptSelection>({ anchor: null, focus: null });
  const window = useRef<TextWindow | null>(null);
  // Known to copying as it is committed, so that no copy between its drawing and a later
  // moment meets it unknown.
  useLayoutEffect(() => {
    const host = element.current;
    if (!host) return;
    const drawn: TextWindow = { element: host, text };
    listenForCopies();
    window.current = drawn;
    const unregister = registerWindow(drawn);
    const note = () => {
      kept.current = selectionIn(drawn, document.getSelection());
    };
    document.addEventListener("selectionchange", note);
    return () => {
      document.removeEventListener("selectionchange", note);
      unregister();
      window.current = null;
    };
  }, [element, text]);
  // After every drawing: the ends the document lost are put back.
  useLayoutEffect(() => {
    const drawn = window.current;
    const { anchor, focus } = kept.current;
    if (drawn && (anchor !== null || focus !== null)) restoreSelection(drawn, anchor, focus);
  });
  return kept;
}

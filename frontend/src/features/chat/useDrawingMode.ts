// How a row is drawn: in full ("live"), from the kept drawing of an earlier full rendering
// ("snapshot"), or cheaply while the list scrolls ("preview"). The last two become "live"
// once the list rests; a kept drawing stays in view ("swap") until the full rendering
// hidden behind it has its code highlighted, so the row never shows its code uncoloured.
import { startTransition, useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from "react";
import { openLink } from "./markdownLinks";
import { pluginLoaded, pluginsNeeded, type PluginName } from "./markdownPlugins";
import { highlightable, type RenderPacer } from "./renderPacer";
import { snapshots } from "./renderSnapshots";

export type Mode = "live" | "snapshot" | "preview" | "swap";
// Characters of an entry that is rendered in full at once, when it arrives or comes into view
// with no kept drawing. A longer one is drawn cheaply first and rendered as a transition, which
// React interrupts for each frame between the text's blocks: at once it could hold the window
// for longer than a frame may take.
export const AT_ONCE_MAX_CHARS = 2_000;
// A full rendering that never becomes final (a highlight that failed) is shown after this.
const SWAP_LIMIT_MS = 3000;

// Elements whose text HTML writes out unescaped: read back, they may not give the same
// elements. Sanitised chat text has none; a drawing with one is not kept.
const RAW_TEXT = "style, script, noscript, iframe, noembed, noframes, xmp, plaintext";

// The code a drawn block shows: its lines are elements of their own, without line breaks.
const codeOf = (pre: HTMLElement) =>
  [...pre.querySelectorAll(":scope > code > span")].map((line) => line.textContent).join("\n");

// A drawing may be kept once it is final: every plug-in it needs was there, its code is
// highlighted (those short enough to be), and it has no diagram (drawn later, and interactive).
function isFinal(host: HTMLElement, needed: PluginName[]): boolean {
  if (needed.includes("mermaid") || needed.some((n) => !pluginLoaded(n))) return false;
  if (host.querySelector(RAW_TEXT)) return false;
  for (const pre of host.querySelectorAll<HTMLElement>("[data-streamdown=code-block-body] pre"))
    if (pre.style.getPropertyValue("--sdm-fg") === "inherit" && highlightable(codeOf(pre))) return false;
  return true;
}

// A click in a kept drawing: links still open in the system browser; any other control
// brings the row to life at once, for the next click.
function clickInSnapshot(event: MouseEvent, goLive: () => void) {
  const target = event.target as Element;
  const link = target.closest("a");
  if (link) {
    event.preventDefault();
    openLink(link.getAttribute("href") ?? undefined);
  } else if (target.closest("button")) {
    goLive();
  }
}

interface DrawingModeInput {
  content: string;
  // The kept drawing's key (see snapshotKey).
  drawingKey: string;
  needed: PluginName[];
  paced: boolean;
  pacer: RenderPacer | null;
}

// The row's way of drawing, the kept drawing to show (`html`), the element the full rendering
// goes into (`host`, kept when the row leaves the list) and the click handler of a kept drawing.
export function useDrawingMode({ content, drawingKey: key, needed, paced, pacer }: DrawingModeInput) {
  const [mode, setMode] = useState<Mode>(() => {
    if (!pacer) return "live";
    if (paced && snapshots.get(key) !== undefined) return "snapshot";
    if (paced && pacer.scrolling) return "preview";
    return content.length > AT_ONCE_MAX_CHARS ? "preview" : "live";
  });
  useEffect(() => {
    if (mode === "live" || mode === "swap" || !pacer) return;
    const next = mode === "snapshot" ? "swap" : "live";
    return pacer.defer(() => startTransition(() => setMode(next)));
  }, [mode, pacer]);

  // The full drawing is kept when the row leaves the list, as it was last shown.
  const host = useRef<HTMLDivElement>(null);
  const latest = useRef<{ key: string; needed: PluginName[]; element: HTMLDivElement | null }>({
    key,
    needed,
    element: null,
  });
  useLayoutEffect(() => {
    latest.current = { key, needed, element: paced && mode === "live" ? host.current : null };
  });
  useEffect(
    () => () => {
      const last = latest.current;
      if (last.element && isFinal(last.element, last.needed)) snapshots.set(last.key, last.element.innerHTML);
    },
    [],
  );

  useEffect(() => {
    const element = host.current;
    if (mode !== "swap" || !element) return;
    const needed = pluginsNeeded(content);
    const check = () => {
      if (isFinal(element, needed)) setMode("live");
    };
    const observer = new MutationObserver(check);
    observer.observe(element, { subtree: true, childList: true, attributes: true });
    const first = setTimeout(check, 0);
    const limit = setTimeout(() => setMode("live"), SWAP_LIMIT_MS);
    return () => {
      observer.disconnect();
      clearTimeout(first);
      clearTimeout(limit);
    };
  }, [mode, content]);

  const html = mode === "snapshot" || mode === "swap" ? snapshots.get(key) : undefined;
  const onSnapshotClick = (event: MouseEvent) => clickInSnapshot(event, () => setMode("live"));
  return { mode, html, host, onSnapshotClick };
}

import { useEffect, useId, useRef, useState, type ReactNode, type RefObject } from "react";

// Layers that hold the keyboard while they are shown: dialogs and the install overlay. The top
// layer keeps Tab inside itself, takes back any focus that lands behind it, and gets Escape.
// A higher rank lies above every lower one (the install overlay covers the dialogs); within one
// rank the one drawn later in the page is on top, as the eye sees it.
interface Layer {
  element: RefObject<HTMLElement | null>;
  rank: number;
  onEscape: RefObject<(() => void) | undefined>;
  // Where the focus goes back when the layer closes, best first (see `returnTargets`).
  returnTo: Return;
}

// The controls to give the focus back to, best first, and the regions (data-focus-region) they
// lie in, which take it where none of the controls can.
interface Return {
  controls: HTMLElement[];
  regions: HTMLElement[];
}

const layers: Layer[] = [];

function drawnLater(a: HTMLElement, b: HTMLElement): boolean {
  return (b.compareDocumentPosition(a) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

function topLayer(): HTMLElement | null {
  let top: { rank: number; element: HTMLElement } | null = null;
  for (const layer of layers) {
    const element = layer.element.current;
    if (!element) continue;
    if (!top || layer.rank > top.rank || (layer.rank === top.rank && drawnLater(element, top.element)))
      top = { rank: layer.rank, element };
  }
  return top?.element ?? null;
}

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((e) => !e.closest("[inert], [hidden]"));
}

// The first control of a layer, or the layer itself when it has none (it is focusable for that).
function focusInto(root: HTMLElement): void {
  const preferred = root.querySelector<HTMLElement>("[data-autofocus]");
  (preferred ?? focusables(root)[0] ?? root).focus();
}

// The control to give the focus back to: the one that had it when a layer opened and, when that
// lies in another layer (one dialog replacing another, as an error follows a failed action),
// where that layer would give it back, should it close along the way. The regions are read now:
// by the time the layer closes, a control may have left the page.
function returnTargets(): Return {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || active === document.body) return { controls: [], regions: [] };
  const holder = layers.find((l) => l.element.current?.contains(active));
  const region = active.closest<HTMLElement>("[data-focus-region]");
  return {
    controls: [active, ...(holder?.returnTo.controls ?? [])],
    regions: [...(region ? [region] : []), ...(holder?.returnTo.regions ?? [])],
  };
}

function takesFocus(element: HTMLElement): boolean {
  element.focus();
  return document.activeElement === element;
}

// A part of the view that keeps the focus when the control that opened a layer from it cannot
// take it back (it left the page, or was disabled meanwhile, as "Create Backup" turns into the
// disabled "All changes saved"): its control marked data-autofocus, else its first control.
function focusRegion(region: HTMLElement): boolean {
  const preferred = region.querySelector<HTMLElement>("[data-autofocus]");
  return [...(preferred ? [preferred] : []), ...focusables(region)].some(takesFocus);
}

// The first control of the view the window shows (not its top bar); of the page without one.
function focusView(): void {
  const view = document.querySelector<HTMLElement>("main") ?? document.body;
  focusables(view).some(takesFocus);
}

function onKeyDown(e: KeyboardEvent): void {
  const top = topLayer();
  if (!top) return;
  if (e.key === "Escape") {
    const layer = layers.find((l) => l.element.current === top);
    const close = layer?.onEscape.current;
    if (close) {
      e.preventDefault();
      e.stopPropagation();
      close();
    }
    return;
  }
  if (e.key !== "Tab") return;
  const items = focusables(top);
  const active = document.activeElement as HTMLElement | null;
  const inside = active !== null && top.contains(active);
  if (items.length === 0) {
    e.preventDefault();
    top.focus();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  if (!inside || (e.shiftKey && (active === first || active === top)) || (!e.shiftKey && active === last)) {
    e.preventDefault();
    (e.shiftKey ? last : first).focus();
  }
}

function onFocusIn(e: FocusEvent): void {
  const top = topLayer();
  if (top && e.target instanceof Node && !top.contains(e.target)) focusInto(top);
}

// Keeps the keyboard inside `element` while `active`: the focus moves in when it opens (to an
// element marked data-autofocus, else one that took it by itself, else the first control) and,
// when it closes, goes back to the control that had it before; where that cannot take it, to the
// region that control lay in (`focusRegion`), else to the first control of the view.
// `onEscape`, when given, is called for the Escape key.
export function useFocusLayer(
  element: RefObject<HTMLElement | null>,
  active: boolean,
  { rank = 0, onEscape }: { rank?: number; onEscape?: () => void } = {},
): void {
  const escape = useRef(onEscape);
  useEffect(() => {
    escape.current = onEscape;
  });
  // Read while the opening is drawn: a control inside marked autoFocus takes the focus as the
  // layer is added to the page, before any effect runs.
  const [returnTo, setReturnTo] = useState<Return | null>(null);
  if (active && returnTo === null) setReturnTo(returnTargets());
  else if (!active && returnTo !== null) setReturnTo(null);
  useEffect(() => {
    if (!active) return;
    const node = element.current;
    const layer: Layer = { element, rank, onEscape: escape, returnTo: returnTo ?? { controls: [], regions: [] } };
    layers.push(layer);
    if (layers.length === 1) {
      document.addEventListener("keydown", onKeyDown, true);
      document.addEventListener("focusin", onFocusIn, true);
    }
    const top = topLayer();
    if (top && !top.contains(document.activeElement)) focusInto(top);
    return () => {
      layers.splice(layers.indexOf(layer), 1);
      if (layers.length === 0) {
        document.removeEventListener("keydown", onKeyDown, true);
        document.removeEventListener("focusin", onFocusIn, true);
      }
      const below = topLayer();
      const focus = document.activeElement;
      const lost = focus === null || focus === document.body || !focus.isConnected || node?.contains(focus);
      if (!lost && (!below || below.contains(focus))) return;
      const usable = (e: HTMLElement) => e.isConnected && (!below || below.contains(e));
      if (layer.returnTo.controls.some((e) => usable(e) && takesFocus(e))) return;
      if (layer.returnTo.regions.some((r) => usable(r) && focusRegion(r))) return;
      if (below) focusInto(below);
      else focusView();
    };
  }, [active, element, rank, returnTo]);
}

// A dialog over a dimmed window. Without `onClose` it cannot be dismissed by clicking outside or
// pressing Escape: the user must answer it. While open it holds the keyboard (`useFocusLayer`).
export function Modal({
  open,
  title,
  children,
  actions,
  onClose,
  className = "",
}: {
  open: boolean;
  title?: ReactNode;
  children: ReactNode;
  actions?: ReactNode;
  onClose?: () => void;
  className?: string;
}) {
  const titleId = useId();
  const box = useRef<HTMLDivElement>(null);
  useFocusLayer(box, open, { onEscape: onClose });
  if (!open) return null;
  return (
    <div className="modal modal-open" role="dialog" aria-modal="true" aria-labelledby={title ? titleId : undefined}>
      <div ref={box} tabIndex={-1} className={`modal-box outline-none ${className}`}>
        {title && (
          <h3 id={titleId} className="font-bold text-lg flex items-center gap-2">
            {title}
          </h3>
        )}
        {children}
        {actions && <div className="modal-action">{actions}</div>}
      </div>
      <div className="modal-backdrop" onClick={onClose} aria-hidden="true" />
    </div>
  );
}

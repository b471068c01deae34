// The chat's diagrams as the program's diagram process draws them: PNG pictures, kept by
// source, theme and scale so a row drawn again (scrolled back, a chat reopened) shows its
// diagram at once. What says something of the diagram is kept: its picture, a refusal (too
// large) or its own error, both shown as its source. A drawing that was not made in time says
// nothing of the diagram: it is shown as its source for now, never kept, and asked again once
// the window rests (no new diagram asked for), with more time.
import type { DiagramAsk, DiagramDrawing } from "../../lib/commands";
import { drawDiagram } from "./api";
import { LruCache } from "./lruCache";

export type Picture = { url: string; width: number; height: number };
export type Drawing = Picture | "source";
// A first ask's outcome: the drawing, or the source for now and the drawing asked again.
export type Outcome = Drawing | { later: Promise<Drawing> };

// How long no diagram is asked for before the window counts as resting.
export const REST_MS = 2_000;

// Weighed by their text: 24 MB of pictures in base64.
const drawings = new LruCache<Drawing>(24_000_000, (key, d) => key.length + (d === "source" ? 0 : d.url.length));
const asking = new Map<string, Promise<Outcome>>();
const askingAgain = new Map<string, Promise<Drawing>>();

export function drawingKey(source: string, dark: boolean, scale: number) {
  return `${dark ? "dark" : "light"} ${scale}\n${source}`;
}

export function knownDrawing(key: string): Drawing | undefined {
  return drawings.get(key);
}

// ---- the window's rest ----

let lastAsked = -Infinity;
let restTimer: ReturnType<typeof setTimeout> | undefined;
const afterRest: (() => void)[] = [];

function whenRested(run: () => void) {
  afterRest.push(run);
  watchRest();
}

function watchRest() {
  if (restTimer !== undefined || afterRest.length === 0) return;
  restTimer = setTimeout(
    () => {
      restTimer = undefined;
      if (Date.now() - lastAsked < REST_MS) return watchRest();
      for (const run of afterRest.splice(0)) run();
    },
    Math.max(lastAsked + REST_MS - Date.now(), 0),
  );
}

// ---- asking ----

// A verdict on the diagram (kept), or undefined for "later".
function verdict(key: string, answer: DiagramDrawing): Drawing | undefined {
  if ("later" in answer) return undefined;
  const drawing: Drawing =
    "refused" in answer
      ? "source"
      : { url: `data:image/png;base64,${answer.png}`, width: answer.width, height: answer.height };
  drawings.set(key, drawing);
  return drawing;
}

// The diagram's own error (it does not parse): shown as its source, for good.
function refused(key: string): Drawing {
  drawings.set(key, "source");
  return "source";
}

function askAgain(key: string, ask: DiagramAsk): Promise<Drawing> {
  let promise = askingAgain.get(key);
  if (!promise) {
    promise = new Promise<void>((rested) => whenRested(rested))
      .then(() => drawDiagram({ ...ask, again: true }))
      // Out of time again: its source, not kept; a row drawn afresh asks afresh.
      .then(
        (answer) => verdict(key, answer) ?? "source",
        () => refused(key),
      )
      .finally(() => askingAgain.delete(key));
    askingAgain.set(key, promise);
  }
  return promise;
}

export function askForDrawing(ask: Required<Omit<DiagramAsk, "again">>): Promise<Outcome> {
  const key = drawingKey(ask.source, ask.dark, ask.scale);
  let promise = asking.get(key);
  if (!promise) {
    lastAsked = Date.now();
    watchRest();
    promise = drawDiagram(ask)
      .then(
        (answer): Outcome => verdict(key, answer) ?? { later: askAgain(key, ask) },
        () => refused(key),
      )
      .finally(() => asking.delete(key));
    asking.set(key, promise);
  }
  return promise;
}

// ---- a name for each chat entry: its drawings share one time in the diagram process ----

const entries = new WeakMap<object, string>();
let entriesNamed = 0;

export function entryName(entry: object): string {
  let name = entries.get(entry);
  if (name === undefined) {
    name = `e${++entriesNamed}`;
    entries.set(entry, name);
  }
  return name;
}

// The chat's diagrams as the program's diagram process draws them: PNG pictures, kept by
// source, theme and scale so a row drawn again (scrolled back, a chat reopened) shows its
// diagram at once. What says something of the diagram is kept: its picture, a refusal (too
// large) or its own error, both shown as its source. A drawing that was not made in time says
// nothing of the diagram: it is shown as its source for now, never kept, and asked again once
// the window rests (no new diagram asked for), with more time.
import { useEffect, useRef } from "react";
import type { DiagramAsk, DiagramDrawing } from "../../lib/commands";
import type { ChatMessage } from "../../lib/types";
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
const askingEarly = new Map<string, Promise<Drawing | undefined>>();

// `width`: for a diagram laid out to its row's width (followsRowWidth), else 0.
export function drawingKey(source: string, dark: boolean, scale: number, width = 0) {
  return `${dark ? "dark" : "light"} ${scale}${width > 0 ? ` ${width}` : ""}\n${source}`;
}

// A diagram's front matter: YAML between two "---" lines before it.
const FRONT_MATTER = /^\s*---[ \t]*\r?\n[\s\S]*?\r?\n[ \t]*---[ \t]*(?:\r?\n|$)/;

// The kinds of diagram the library lays out to the width of their box (a gantt chart's time
// axis spans it): laid out at the row's width, so the chart fits its row at its own size.
const FOLLOWS_ROW_WIDTH = /^\s*(?:%%.*\n\s*)*gantt\b/;
export const followsRowWidth = (source: string) => FOLLOWS_ROW_WIDTH.test(source.replace(FRONT_MATTER, ""));

// What a diagram's picture says to one who cannot see it: its title (its front matter's, an
// `accTitle`, or a `title` line), else its first line.
export function diagramTitle(source: string): string {
  const text = source.slice(0, 4_000);
  const front = FRONT_MATTER.exec(text);
  const named =
    (front && /^[ \t]*title[ \t]*:[ \t]*(.+)$/m.exec(front[0])?.[1]) ??
    /^[ \t]*accTitle[ \t]*:[ \t]*(.+)$/m.exec(text)?.[1] ??
    /^[ \t]*(?:pie[ \t]+(?:showData[ \t]+)?)?title[ \t]+(.+)$/m.exec(text)?.[1];
  const first = (front ? text.slice(front[0].length) : text)
    .split(/\r?\n/)
    .map((line) => line.trim())
    .find((line) => line !== "" && !line.startsWith("%%"));
  const title = (named ?? first ?? "").trim().replace(/^(["'])(.*)\1$/, "$2");
  return title.length > 200 ? `${title.slice(0, 199)}…` : title || "Diagram";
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

type Ask = Required<Omit<DiagramAsk, "again" | "width">> & { width?: number };

// One ask of the diagram process: its verdict (kept), or undefined for "later".
function send(key: string, ask: Ask): Promise<Drawing | undefined> {
  lastAsked = Date.now();
  watchRest();
  return drawDiagram(ask).then(
    (answer) => verdict(key, answer),
    () => refused(key),
  );
}

const firstAsk = (key: string, ask: Ask): Promise<Outcome> =>
  send(key, ask).then((drawing) => drawing ?? { later: askAgain(key, ask) });

export function askForDrawing(ask: Ask): Promise<Outcome> {
  const key = drawingKey(ask.source, ask.dark, ask.scale, ask.width);
  const pending = asking.get(key);
  if (pending) return pending;
  // Out of time at its first ask: it waits for the window's rest, not asked again now.
  const later = askingAgain.get(key);
  if (later) return Promise.resolve({ later });
  // Asked early and not drawn in time: the drawing's own ask is its first try.
  const early = askingEarly.get(key);
  const promise = (early ? early.then((drawing) => drawing ?? firstAsk(key, ask)) : firstAsk(key, ask)).finally(() =>
    asking.delete(key),
  );
  asking.set(key, promise);
  return promise;
}

// A drawing already asked for (early, as its entry arrived), for a block that does not ask
// (far from the view): its picture is shown when it comes, as nothing more is asked.
export function drawingOnItsWay(key: string): Promise<Drawing | undefined> | undefined {
  return askingEarly.get(key);
}

// An ask before the entry's drawing asks: its picture, refusal or error is kept as any is, but
// "later" is not a try of the diagram's (no ask again is owed for it): the machine is at its
// busiest as an answer arrives.
function askEarly(key: string, ask: Ask) {
  if (asking.has(key) || askingAgain.has(key) || askingEarly.has(key) || knownDrawing(key) !== undefined) return;
  const promise = send(key, ask).finally(() => askingEarly.delete(key));
  askingEarly.set(key, promise);
}

// ---- asked as the entry arrives ----

// The window's device pixels per CSS pixel, as screens have them.
export function deviceScale() {
  const ratio = window.devicePixelRatio;
  return Number.isFinite(ratio) ? Math.min(Math.max(ratio, 1), 4) : 1;
}

// Diagrams are drawn in the window's colour scheme: the light theme's pale boxes and thin grey
// arrows vanish on the dark background.
export const DARK_SCHEME = "(prefers-color-scheme: dark)";
export const prefersDark = () => window.matchMedia?.(DARK_SCHEME).matches ?? false;

const FENCE = /^( {0,3})(`{3,}|~{3,})(.*)$/;

// The diagrams of an entry's Markdown as its drawing will ask for them (a fenced block's text
// and its line end), read without parsing it: the closed `mermaid` fences at the start of a
// line, outside any other fence. Diagrams in lists and quotes are left to the drawing.
export function diagramSources(markdown: string): string[] {
  const sources: string[] = [];
  // Lines at even places, each followed by its line end as written (kept in a block's text).
  const parts = markdown.split(/(\r\n|\r|\n)/);
  for (let i = 0; i < parts.length; i += 2) {
    const open = FENCE.exec(parts[i]);
    if (!open) continue;
    const [, indent, fence, info] = open;
    if (fence[0] === "`" && info.includes("`")) continue;
    const close = new RegExp(`^ {0,3}${fence[0]}{${fence.length},}[ \t]*$`);
    let end = i + 2;
    while (end < parts.length && !close.test(parts[end])) end += 2;
    if (end >= parts.length) break;
    const body = parts.slice(i + 2, end - 1).join("");
    if (indent === "" && info.trim().split(/\s/)[0] === "mermaid" && body !== "") sources.push(`${body}\n`);
    i = end;
  }
  return sources;
}

// What is asked for before the entry is drawn: the kinds whose model is all in their text, so
// that the diagram process weighs them as fast as it parses them, and of a few thousand
// characters (a 24-class diagram has 3,300). Others (a gantt chart's days, laid out to a row's
// width besides; a chart's ranges; a diagram with its own configuration first) wait for their
// block to come near the view, so one that takes long to weigh holds no diagram process an
// answer's first diagrams need.
const ASKED_EARLY =
  /^\s*(?:flowchart|graph|sequenceDiagram|classDiagram(?:-v2)?|stateDiagram(?:-v2)?|erDiagram|pie|mindmap|timeline)\b/;
const ASKED_EARLY_CHARS = 4_000;

// An entry's diagrams are asked for as it arrives, while the render worker still reads it:
// the drawing is then known, or on its way, when the entry's drawing asks for it. A text read
// here otherwise than the drawing reads it costs only a drawing not shown.
export function askForEntryDiagrams(markdown: string) {
  if (!markdown.includes("mermaid")) return;
  const sources = diagramSources(markdown).filter((s) => s.length <= ASKED_EARLY_CHARS && ASKED_EARLY.test(s));
  if (sources.length === 0) return;
  const dark = prefersDark();
  const scale = deviceScale();
  const entry = entryName({});
  for (const source of sources) askEarly(drawingKey(source, dark, scale), { source, dark, scale, entry });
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

// ---- ready for a run ----

// A small diagram drawn to have the diagram process up, its page loaded and its layout code
// compiled: a first diagram after a minute without one waited for all of that (1.2-2.1 s).
const READY_SOURCE = "flowchart TD\n  a --> b\n";
// Asked again this often while the run goes on, within the process's rest (a minute), so that
// it is still up when the run's diagrams come; after the run it ends after its rest.
export const KEEP_READY_MS = 45_000;

const MERMAID_FENCE = /^ {0,3}(?:`{3,}|~{3,})[ \t]*mermaid\b/m;
const hasDiagram = (message: ChatMessage) =>
  message.role === "assistant" &&
  (typeof message.content === "string"
    ? MERMAID_FENCE.test(message.content)
    : message.content.some((block) => block.type === "text" && MERMAID_FENCE.test(block.text)));

// While a run goes on in a chat that has had diagrams (`running`: the chat's run state), the
// diagram process is kept ready. It holds some 110 MiB meanwhile and for its rest after.
export function useDiagramsReadyForRun(running: boolean, messages: readonly ChatMessage[]) {
  const chat = useRef(messages);
  useEffect(() => {
    chat.current = messages;
  }, [messages]);
  useEffect(() => {
    if (!running || !chat.current.some(hasDiagram)) return;
    const ask = () => {
      void drawDiagram({ source: READY_SOURCE, dark: prefersDark(), scale: deviceScale() }).catch(() => {});
    };
    ask();
    const timer = setInterval(ask, KEEP_READY_MS);
    return () => clearInterval(timer);
  }, [running]);
}

// Keeps the costly part of showing a chat entry (parsing its Markdown, highlighting its code)
// out of the frames of a scroll. Rows that come into view while the chat scrolls are drawn
// cheaply first; their full rendering waits until the scroll rests, and is then rendered as a
// transition, which React interrupts for the next frame or scroll.
import { createContext, startTransition } from "react";
import { LruCache } from "./lruCache";
import type { CodeHighlighterPlugin, HighlightOptions, HighlightResult } from "streamdown";

interface Job {
  run: () => void;
}

export class RenderPacer {
  private last = Number.NEGATIVE_INFINITY;
  private previous = Number.NEGATIVE_INFINITY;
  private readonly jobs = new Set<Job>();
  private timer: ReturnType<typeof setTimeout> | null = null;

  // restMs: how long the list must stay still before deferred work runs.
  constructor(
    private readonly restMs = 150,
    private readonly now: () => number = () => performance.now(),
  ) {}

  noteScroll(): void {
    this.previous = this.last;
    this.last = this.now();
  }

  // A scroll is under way: two scroll events close together, the latest one recent. A
  // single jump (opening the chat at its end, a link into the list) is not a scroll.
  get scrolling(): boolean {
    return this.now() - this.last < this.restMs && this.last - this.previous < this.restMs;
  }

  // Runs `run` once the list rests, after the work deferred before it; the most recently
  // deferred work runs first, as it belongs to the rows last come into view. Returns a
  // function that withdraws the work if it has not run yet.
  defer(run: () => void): () => void {
    const job = { run };
    this.jobs.add(job);
    this.arm(0);
    return () => {
      this.jobs.delete(job);
      if (this.jobs.size === 0 && this.timer !== null) {
        clearTimeout(this.timer);
        this.timer = null;
      }
    };
  }

  private arm(delay: number) {
    if (this.timer === null) this.timer = setTimeout(() => this.runNext(), delay);
  }

  private runNext() {
    this.timer = null;
    if (this.jobs.size === 0) return;
    const wait = this.restMs - (this.now() - this.last);
    if (wait > 0) return this.arm(wait);
    const job = [...this.jobs].at(-1)!;
    this.jobs.delete(job);
    try {
      job.run();
    } finally {
      if (this.jobs.size > 0) this.arm(0);
    }
  }
}

// The pacer of the chat list the rows belong to; none outside a chat list.
export const RenderPacerContext = createContext<RenderPacer | null>(null);

const themeName = (theme: HighlightOptions["themes"][number]) =>
  typeof theme === "string" ? theme : (theme.name ?? "custom");

// Characters of a code block that is highlighted. The highlighter reads a block in one task
// that grows with its length, and draws each token as an element of its own: a longer block
// is shown uncoloured rather than hold the window for most of a second.
export const HIGHLIGHT_MAX_CHARS = 8_000;
export const highlightable = (code: string) => code.length <= HIGHLIGHT_MAX_CHARS;

// The code highlighter as the rows of a chat list use it: a highlight already made is handed
// out at once; a new one waits for the list to rest, and is then drawn as a transition.
// Code still being written (an incomplete block) is highlighted as it comes.
export function pacedHighlighter(
  plugin: CodeHighlighterPlugin,
  pacer: RenderPacer,
  maxEntries = 5000,
): CodeHighlighterPlugin {
  const done = new LruCache<HighlightResult>(maxEntries, () => 1);
  return {
    name: plugin.name,
    type: plugin.type,
    getSupportedLanguages: () => plugin.getSupportedLanguages(),
    getThemes: () => plugin.getThemes(),
    supportsLanguage: (language) => plugin.supportsLanguage(language),
    highlight(options, callback) {
      if (!highlightable(options.code)) return null;
      if (options.isIncomplete) return plugin.highlight(options, callback);
      const key = `${options.language}\n${themeName(options.themes[0])}\n${themeName(options.themes[1])}\n${options.code}`;
      const known = done.get(key);
      if (known) return known;
      if (!callback) return null;
      pacer.defer(() => {
        const deliver = (result: HighlightResult) => {
          done.set(key, result);
          startTransition(() => callback(result));
        };
        const ready = plugin.highlight(options, deliver);
        if (ready) deliver(ready);
      });
      return null;
    },
  };
}

// The page's side of the render worker. Entries are rendered one at a time, the one asked for
// last first (it belongs to the rows last come into view). Each piece of the worker's work is
// timed from the moment the worker announces it: past its limit the worker is ended, a new one
// is started, and the entry is asked for again with that kind of piece left plain throughout
// it. A piece that holds the worker thus costs the window nothing but a new worker.
//
// A time limit decides only the moment: what was drawn plain for its time is shown, not kept,
// and asked for again once nothing waits (limits doubled, once); only what the worker weighed
// as too large is kept as plain. Rows asked for meanwhile go before an entry that ran past
// its time, and before one asked again.
import { pageConfig } from "../../lib/pageConfig";
import { keptResults, resultsForNow } from "./keptResults";
import { kindOf, OPTIONAL_KINDS, type Kind } from "./pieceKinds";
import type { Piece, Rendered } from "./renderedTree";
import { RENDER_TIMES, type RenderReply, type RenderTimes, type WorkerLike } from "./renderProtocol";
import { lastLanguages, WARM_UP_ID, warmUp } from "./warmUp";

export type { RenderReply, RenderRequest, RenderTimes, WorkerLike } from "./renderProtocol";

interface Job {
  content: string;
  // The kinds that ran past their time in this entry.
  skip: Set<Kind>;
  // Time the entry's pieces (not the loading of what they need) have had the worker, over
  // every worker it needed.
  spent: number;
  // Asked again once the window rested: every limit doubled.
  again: boolean;
}

interface Running {
  job: Job;
  id: number;
  // When the piece the worker is on began, and whether it is a loading.
  since: number | null;
  loading: boolean;
  // The piece the worker is on, and whether its limit is the wait behind the warm-up.
  piece: Piece;
  behindWarmUp: boolean;
}

const newJob = (content: string, again = false): Job => ({ content, skip: new Set(), spent: 0, again });

export class RenderClient {
  private worker: WorkerLike | null = null;
  // Whether this worker was given the warm-up, whether it is still on it, and whether it has
  // begun it (its own code is loaded).
  private warm = false;
  private warming = false;
  private warmBegun = false;
  private readonly results = keptResults();
  private readonly forNow = resultsForNow();
  private readonly listeners = new Map<string, Set<() => void>>();
  // Entries to draw, in the order asked; those that ran past their time are taken after the others.
  private readonly waiting = new Map<string, Job>();
  // Entries drawn plain for their time, asked again once nothing waits.
  private readonly later = new Map<string, Job>();
  private current: Running | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private resting: ReturnType<typeof setTimeout> | null = null;
  private asking: ReturnType<typeof setTimeout> | null = null;
  private drafting: ReturnType<typeof setTimeout> | null = null;
  private drafted: { job: Job; result: Rendered } | null = null;
  private holds = 0;
  private nextId = 1;
  // The languages of the code in the entries asked for, the last first.
  private languages: string[] = [];
  private readonly times: RenderTimes;

  constructor(
    private readonly spawn: () => WorkerLike,
    times: Partial<RenderTimes> = {},
    private readonly now: () => number = () => Date.now(),
  ) {
    this.times = { ...RENDER_TIMES, ...times };
  }

  // The entry's rendering: the one kept, or the one drawn plain for its time until it is drawn again.
  result(content: string): Rendered | undefined {
    return this.results.get(content) ?? this.forNow.get(content);
  }

  // Asks for an entry's rendering; `listener` is called each time there is one (a rendering
  // drawn plain for its time is followed by another). Returns a function that withdraws the
  // wish (an entry no one waits for any more is not rendered).
  request(content: string, listener: () => void): () => void {
    let listeners = this.listeners.get(content);
    if (!listeners) this.listeners.set(content, (listeners = new Set()));
    listeners.add(listener);
    const withdraw = () => {
      listeners.delete(listener);
      if (listeners.size > 0 || this.listeners.get(content) !== listeners) return;
      this.listeners.delete(content);
      this.waiting.delete(content);
      this.later.delete(content);
    };
    if (this.results.get(content) !== undefined) {
      queueMicrotask(listener);
      return withdraw;
    }
    const queued = this.current?.job.content === content || this.waiting.has(content) || this.later.has(content);
    if (this.forNow.get(content) !== undefined) {
      // Shown as it was drawn for now; drawn again once the window rests.
      queueMicrotask(listener);
      if (!queued) this.later.set(content, newJob(content, true));
      this.settle();
      return withdraw;
    }
    const job = this.waiting.get(content);
    if (job) {
      // Asked again: it moves to the front.
      this.waiting.delete(content);
      this.waiting.set(content, job);
    } else if (!queued) {
      this.waiting.set(content, newJob(content));
      this.languages = lastLanguages(this.languages, content);
      // An entry asked again at rest gives way to it.
      if (this.current?.job.again) this.yieldCurrent();
    }
    this.pump();
    return withdraw;
  }

  // Keeps the worker, started now, until the returned function is called: while a run goes
  // on, so that its answers are drawn as they arrive rather than after a new worker's start.
  hold(): () => void {
    this.holds++;
    this.wake();
    this.stopAsking();
    if (this.current?.job.again) this.yieldCurrent();
    // The worker may be there already (the run's question drawn a moment before).
    const worker = this.ensureWorker();
    if (!this.warm) {
      worker.postMessage({ id: WARM_UP_ID, content: warmUp(this.languages), skip: [] });
      this.warming = true;
      this.warmBegun = false;
    }
    this.warm = true;
    let held = true;
    return () => {
      if (!held) return;
      held = false;
      this.holds--;
      this.showDraft();
      this.settle();
    };
  }

  // Ends the worker and forgets what waits (a test's page going away).
  dispose() {
    this.wake();
    this.stopAsking();
    this.restart();
    this.current = null;
    this.waiting.clear();
    this.later.clear();
    this.listeners.clear();
  }

  private pump() {
    if (this.current) return;
    const jobs = [...this.waiting.values()].reverse();
    const job = jobs.find((j) => j.skip.size === 0) ?? jobs[0];
    if (!job) return this.settle();
    this.waiting.delete(job.content);
    this.start(job);
  }

  // Nothing waits: what was drawn plain for its time is asked again after a moment, then the
  // worker rests. While a run goes on, neither.
  private settle() {
    if (this.current || this.waiting.size > 0 || this.holds > 0) return;
    if (this.later.size > 0) {
      this.asking ??= setTimeout(() => this.askAgain(), this.times.askAgainMs);
      return;
    }
    if (this.worker && this.resting === null) this.resting = setTimeout(() => this.rest(), this.times.restMs);
  }

  private askAgain() {
    this.asking = null;
    if (this.current || this.waiting.size > 0 || this.holds > 0) return;
    const job = [...this.later.values()].at(-1);
    if (!job) return this.settle();
    this.later.delete(job.content);
    this.start(job);
  }

  private stopAsking() {
    if (this.asking !== null) clearTimeout(this.asking);
    this.asking = null;
  }

  // An entry asked again at rest gives the worker to a row asked for now; it is asked again later.
  private yieldCurrent() {
    const current = this.current!;
    this.restart();
    this.current = null;
    this.later.set(current.job.content, newJob(current.job.content, true));
  }

  private start(job: Job) {
    this.wake();
    this.stopAsking();
    const id = this.nextId++;
    this.current = { job, id, since: null, loading: true, piece: "load:parse", behindWarmUp: false };
    const worker = this.ensureWorker();
    worker.postMessage({ id, content: job.content, skip: [...job.skip] });
    // A new worker first loads its own code.
    this.arm("load:parse");
  }

  private ensureWorker(): WorkerLike {
    if (this.worker) return this.worker;
    const worker = this.spawn();
    this.warm = false;
    worker.onmessage = (event) => this.onReply(event.data);
    worker.onerror = (event) => {
      console.error("The render worker failed:", event);
      this.restart();
      const current = this.current;
      if (current) this.finish(current.job, { kind: "plain", reason: "failed" });
    };
    this.worker = worker;
    return worker;
  }

  // The piece the worker is on ends: its time goes to the entry's, unless it was a loading.
  private clock() {
    const current = this.current;
    if (!current || current.since === null) return;
    if (!current.loading) current.job.spent += this.now() - current.since;
    current.since = null;
  }

  private arm(piece: Piece) {
    this.disarm();
    const current = this.current!;
    const scale = current.job.again ? 2 : 1;
    const loading = piece.startsWith("load:");
    let limit = (loading ? this.times.loadMs : this.times.pieceMs) * scale;
    // The warm-up is a guess, and the worker does one thing at a time: a grammar can take
    // seconds to load (Emacs Lisp's 2.3 s). Once the worker's code is loaded, an entry waits
    // for what the warm-up still loads only so long, then goes to a new worker.
    current.piece = piece;
    current.behindWarmUp = loading && this.warming && this.warmBegun;
    if (current.behindWarmUp) limit = Math.min(limit, this.times.warmUpWaitMs);
    // The entry's own time bounds its formulas and code; the parse has its piece's.
    let entryTime = false;
    if (!loading && kindOf(piece) !== "parse") {
      const left = Math.max(0, this.times.entryMs * scale - current.job.spent);
      if (left < limit) [limit, entryTime] = [left, true];
    }
    if (piece !== "load:parse") [current.since, current.loading] = [this.now(), loading];
    this.timer = setTimeout(() => this.overrun(piece, entryTime), limit);
  }

  private disarm() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private restart() {
    this.dropDraft();
    this.disarm();
    this.worker?.terminate();
    this.worker = null;
    this.warming = false;
    this.warmBegun = false;
  }

  private overrun(piece: Piece, entryTime: boolean) {
    this.timer = null;
    const current = this.current;
    if (!current) return;
    this.clock();
    this.restart();
    this.current = null;
    const { job } = current;
    if (current.behindWarmUp) {
      // It waited for the warm-up, not for its own work: asked again of a new worker as it was.
      this.start(job);
      return;
    }
    const kinds = entryTime ? OPTIONAL_KINDS : [kindOf(piece)];
    for (const kind of kinds) job.skip.add(kind);
    console.warn(
      entryTime
        ? `A chat entry's pieces took too long (${piece}): its formulas and code are drawn plain for now.`
        : `A chat entry's ${kindOf(piece)} took too long (${piece}): drawn plain for now.`,
    );
    // Asked for again with those kinds plain, after the rows asked for meanwhile.
    if (this.listeners.has(job.content)) this.waiting.set(job.content, job);
    this.pump();
  }

  private onReply(reply: RenderReply) {
    if (reply.id === WARM_UP_ID) {
      if (reply.type === "begin") this.warmBegun = true;
      // Its draft is no end: its code is still being coloured, its grammars loaded.
      else if (reply.type !== "draft") {
        this.warming = false;
        // What the entry waits for now is its own: its piece gets its own limit.
        if (this.current?.behindWarmUp) this.arm(this.current.piece);
      }
      return;
    }
    const current = this.current;
    if (!current || reply.id !== current.id) return;
    this.clock();
    if (reply.type === "begin") this.arm(reply.piece);
    else if (reply.type === "draft") this.draft(current.job, reply.result);
    else if (reply.type === "done") this.finish(current.job, reply.result);
    else {
      console.error("A chat entry could not be rendered:", reply.message);
      this.finish(current.job, { kind: "plain", reason: "failed" });
    }
  }

  // The entry before its code is coloured is shown only once the colours are some time coming
  // (an entry whose colours come soon is drawn once), only while nothing newer waits, and not
  // while a run goes on: an answer coming in pieces would be drawn twice for each piece it is
  // drawn at. The run's last entry still colouring as the run ends is shown then. Shown until
  // the entry is done; like a rendering drawn plain for its time, never kept.
  private draft(job: Job, result: Rendered) {
    this.dropDraft();
    this.drafted = { job, result };
    this.drafting = setTimeout(() => {
      this.drafting = null;
      this.showDraft();
    }, this.times.draftMs);
  }

  private showDraft() {
    const drafted = this.drafted;
    if (!drafted || this.drafting !== null || this.holds > 0) return;
    this.drafted = null;
    const { job, result } = drafted;
    if (this.current?.job !== job || this.waiting.size > 0 || !this.listeners.has(job.content)) return;
    this.forNow.set(job.content, result);
    for (const listener of [...(this.listeners.get(job.content) ?? [])]) listener();
  }

  private dropDraft() {
    if (this.drafting !== null) clearTimeout(this.drafting);
    this.drafting = null;
    this.drafted = null;
  }

  private finish(job: Job, result: Rendered) {
    this.dropDraft();
    this.disarm();
    this.current = null;
    if (job.skip.size > 0) {
      // Drawn plain for its time: shown now, asked again at rest (once with doubled limits).
      this.forNow.set(job.content, result);
      if (!job.again && this.listeners.has(job.content)) this.later.set(job.content, newJob(job.content, true));
    } else {
      this.results.set(job.content, result);
      this.forNow.delete(job.content);
    }
    for (const listener of [...(this.listeners.get(job.content) ?? [])]) listener();
    this.pump();
  }

  // Nothing was asked of the worker for a while (a run's entries are drawn): it ends, and with
  // it everything its engine holds (the parser, the grammars and themes it loaded); the next
  // entry starts a new one. The results stay.
  private rest() {
    this.resting = null;
    if (!this.current && this.holds === 0) this.restart();
  }

  private wake() {
    if (this.resting !== null) clearTimeout(this.resting);
    this.resting = null;
  }
}

function spawnWorker(): WorkerLike {
  return new Worker(new URL("./renderWorker.ts", import.meta.url), { type: "module" }) as unknown as WorkerLike;
}

// One client for the window, made when the first entry needs it: a window that never shows a
// chat never starts the worker.
let shared: RenderClient | null = null;
export function renderClient(): RenderClient {
  shared ??= new RenderClient(spawnWorker, pageConfig().renderTimes);
  return shared;
}

// Tests draw through a client of their own.
export function setRenderClient(client: RenderClient | null) {
  shared = client;
}

// The page's side of the render worker. Entries are rendered one at a time, the one asked for
// last first (it belongs to the rows last come into view). Each piece of the worker's work is
// timed from the moment the worker announces it: past PIECE_TIME_MS the worker is ended, a
// new one is started, and the entry is asked for again with that piece left plain. A piece
// that holds the worker thus costs the window nothing but a new worker.
import { LruCache } from "./lruCache";
import type { Piece, Rendered, Work } from "./renderedTree";
import { LOAD_TIME_MS, PIECE_TIME_MS, WORKER_REST_MS } from "./renderBudget";

export interface RenderRequest {
  id: number;
  content: string;
  skip: Work[];
}

export type RenderReply =
  | { id: number; type: "begin"; piece: Piece }
  | { id: number; type: "done"; result: Rendered }
  | { id: number; type: "failed"; message: string };

// What the client needs of a worker; tests give one that runs in the page's own thread.
export interface WorkerLike {
  postMessage(request: RenderRequest): void;
  onmessage: ((event: { data: RenderReply }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  terminate(): void;
}

interface Job {
  content: string;
  skip: Set<Work>;
  listeners: Set<() => void>;
}

// Results of entries drawn once, so that a row scrolled back into view or a chat opened again
// is drawn at once; weighed by what they hold.
const RESULTS_WEIGHT = 16_000_000;
const weigh = (content: string, result: Rendered) =>
  content.length + (result.kind === "markdown" ? result.nodes * 64 + result.text : 0);

export class RenderClient {
  private worker: WorkerLike | null = null;
  private readonly results = new LruCache<Rendered>(RESULTS_WEIGHT, weigh);
  private readonly waiting = new Map<string, Job>();
  private current: { job: Job; id: number } | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private resting: ReturnType<typeof setTimeout> | null = null;
  private nextId = 1;

  constructor(
    private readonly spawn: () => WorkerLike,
    private readonly pieceTimeMs = PIECE_TIME_MS,
    private readonly loadTimeMs = LOAD_TIME_MS,
    private readonly restMs = WORKER_REST_MS,
  ) {}

  result(content: string): Rendered | undefined {
    return this.results.get(content);
  }

  // Asks for an entry's rendering; `listener` is called once it is there. Returns a function
  // that withdraws the wish (an entry no one waits for any more is not rendered).
  request(content: string, listener: () => void): () => void {
    if (this.results.get(content) !== undefined) {
      queueMicrotask(listener);
      return () => {};
    }
    let job = this.current?.job.content === content ? this.current.job : this.waiting.get(content);
    if (!job) {
      job = { content, skip: new Set(), listeners: new Set() };
      this.waiting.set(content, job);
    } else if (job !== this.current?.job) {
      // Asked again: it moves to the front.
      this.waiting.delete(content);
      this.waiting.set(content, job);
    }
    job.listeners.add(listener);
    this.pump();
    const owner = job;
    return () => {
      owner.listeners.delete(listener);
      if (owner.listeners.size === 0 && this.waiting.get(owner.content) === owner) this.waiting.delete(owner.content);
    };
  }

  // Ends the worker and forgets what waits (a test's page going away).
  dispose() {
    this.wake();
    this.restart();
    this.current = null;
    this.waiting.clear();
  }

  private pump() {
    if (this.current || this.waiting.size === 0) return;
    const job = [...this.waiting.values()].at(-1)!;
    this.waiting.delete(job.content);
    this.start(job);
  }

  private start(job: Job) {
    this.wake();
    const id = this.nextId++;
    this.current = { job, id };
    const worker = this.ensureWorker();
    worker.postMessage({ id, content: job.content, skip: [...job.skip] });
    // A new worker first loads its own code.
    this.arm("load:parse");
  }

  private ensureWorker(): WorkerLike {
    if (this.worker) return this.worker;
    const worker = this.spawn();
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

  private arm(piece: Piece) {
    if (this.timer !== null) clearTimeout(this.timer);
    const loading = piece.startsWith("load:");
    this.timer = setTimeout(() => this.overrun(piece), loading ? this.loadTimeMs : this.pieceTimeMs);
  }

  private disarm() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private restart() {
    this.disarm();
    this.worker?.terminate();
    this.worker = null;
  }

  private overrun(piece: Piece) {
    this.timer = null;
    const current = this.current;
    if (!current) return;
    this.restart();
    this.current = null;
    const work = piece.replace(/^load:/, "") as Work;
    current.job.skip.add(work);
    console.warn(`A chat entry's ${work.split(":")[0]} took too long (${piece}): drawn plain.`);
    this.start(current.job);
  }

  private onReply(reply: RenderReply) {
    const current = this.current;
    if (!current || reply.id !== current.id) return;
    if (reply.type === "begin") this.arm(reply.piece);
    else if (reply.type === "done") this.finish(current.job, reply.result);
    else {
      console.error("A chat entry could not be rendered:", reply.message);
      this.finish(current.job, { kind: "plain", reason: "failed" });
    }
  }

  private finish(job: Job, result: Rendered) {
    this.disarm();
    this.current = null;
    this.results.set(job.content, result);
    for (const listener of job.listeners) listener();
    this.pump();
    if (!this.current && this.worker) this.resting = setTimeout(() => this.rest(), this.restMs);
  }

  // Nothing was asked of the worker for a while (a run's entries are drawn): it ends, and with
  // it everything its engine holds (the parser, the grammars and themes it loaded); the next
  // entry starts a new one. The results stay.
  private rest() {
    this.resting = null;
    if (!this.current) this.restart();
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
  shared ??= new RenderClient(spawnWorker);
  return shared;
}

// Tests draw through a client of their own.
export function setRenderClient(client: RenderClient | null) {
  shared = client;
}

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { kindOf } from "./pieceKinds";
import { RenderClient, type RenderReply, type RenderRequest, type WorkerLike } from "./renderClient";
import type { Piece } from "./renderedTree";

// The pieces of an entry's work as a worker would announce them, each taking its time
// (Infinity: it never ends, as a piece that holds the worker).
type Plan = (content: string) => { piece: Piece; ms: number }[];

type Life = { requests: RenderRequest[]; ended: boolean };
type Say = (data: RenderReply) => void;

// Workers that answer each request as `answering` (called once for each worker made, so it may
// keep the worker's own state) plays it out; a worker ended says nothing more. Each notes its life.
function fakeWorkers(answering: () => (request: RenderRequest, say: Say, life: Life) => void) {
  const made: Life[] = [];
  const spawn = (): WorkerLike => {
    const life: Life = { requests: [], ended: false };
    made.push(life);
    const answer = answering();
    const worker: WorkerLike = {
      onmessage: null,
      onerror: null,
      terminate: () => void (life.ended = true),
      postMessage(request) {
        life.requests.push(request);
        answer(request, (data) => void (life.ended || worker.onmessage?.({ data })), life);
      },
    };
    return worker;
  };
  return { made, spawn };
}

// Workers that follow the plan for each request (leaving out the kinds they are told to) and
// answer with a plain result naming what was left out; each notes its life.
function workers(plan: Plan = () => [{ piece: "parse", ms: 5 }]) {
  const { made, spawn } = fakeWorkers(() => (request, reply, life) => {
    const steps = plan(request.content).filter(({ piece }) => !request.skip.includes(kindOf(piece)));
    const run = (i: number) => {
      if (life.ended) return;
      if (i === steps.length) {
        const reason = request.skip.length ? `without ${request.skip.join(",")}` : "whole";
        return reply({ id: request.id, type: "done", result: { kind: "plain", reason } });
      }
      reply({ id: request.id, type: "begin", piece: steps[i].piece });
      if (Number.isFinite(steps[i].ms)) setTimeout(() => run(i + 1), steps[i].ms);
    };
    setTimeout(() => run(0), 10);
  });
  // What was asked, in order, with the kinds left out; the warm-up of a held worker left out.
  const asked = () =>
    made.flatMap((life) =>
      life.requests.filter((r) => r.id !== 0).map((r) => (r.skip.length ? `${r.content} -${r.skip}` : r.content)),
    );
  return { made, spawn, asked };
}

const TIMES = {
  pieceMs: 1_000,
  loadMs: 1_000,
  entryMs: 4_000,
  restMs: 2_000,
  askAgainMs: 500,
  warmUpWaitMs: 1_000,
  draftMs: 150,
};
const reason = (client: RenderClient, content: string) => {
  const result = client.result(content);
  return result?.kind === "plain" ? result.reason : result?.kind;
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the render worker at rest", () => {
  it("ends once nothing was asked of it for a while, and a later entry starts a new one", async () => {
    const { made, spawn } = workers();
    const client = new RenderClient(spawn, TIMES);
    const drawn: string[] = [];
    client.request("one", () => drawn.push("one"));
    client.request("two", () => drawn.push("two"));
    await vi.advanceTimersByTimeAsync(100);
    expect(drawn.sort()).toEqual(["one", "two"]);
    // Busy one moment ago: it stays.
    await vi.advanceTimersByTimeAsync(1_900);
    client.request("three", () => drawn.push("three"));
    await vi.advanceTimersByTimeAsync(1_500);
    expect(made).toHaveLength(1);
    expect(made[0].ended).toBe(false);
    // Then at rest: it ends, once.
    await vi.advanceTimersByTimeAsync(1_000);
    expect(made[0].ended).toBe(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(made).toHaveLength(1);

    // What it drew is still there without it; only a new entry starts another.
    client.request("one", () => drawn.push("one again"));
    await vi.advanceTimersByTimeAsync(0);
    expect(drawn).toContain("one again");
    expect(made).toHaveLength(1);
    client.request("four", () => drawn.push("four"));
    await vi.advanceTimersByTimeAsync(100);
    expect(made).toHaveLength(2);
    expect(made[1].requests.map((r) => r.content)).toEqual(["four"]);
    expect(drawn).toContain("four");
  });

  it("is started with a run and kept while it goes on, then rests as before", async () => {
    const { made, spawn, asked } = workers();
    const client = new RenderClient(spawn, TIMES);
    // The run's question asked for a moment before.
    client.request("question", () => {});
    const release = client.hold();
    // Started at once, and warmed up before the run's first answer.
    expect(made).toHaveLength(1);
    expect(made[0].requests.map((r) => r.id)).toEqual([1, 0]);
    await vi.advanceTimersByTimeAsync(30_000);
    const drawn: string[] = [];
    client.request("answer", () => drawn.push("answer"));
    await vi.advanceTimersByTimeAsync(100);
    expect(drawn).toEqual(["answer"]);
    await vi.advanceTimersByTimeAsync(30_000);
    client.request("next answer", () => drawn.push("next answer"));
    await vi.advanceTimersByTimeAsync(100);
    expect(drawn).toEqual(["answer", "next answer"]);
    expect(made).toHaveLength(1);
    expect(made[0].ended).toBe(false);
    expect(asked()).toEqual(["question", "answer", "next answer"]);
    // The run ends: the worker rests as after any entry.
    release();
    release();
    await vi.advanceTimersByTimeAsync(1_900);
    expect(made[0].ended).toBe(false);
    await vi.advanceTimersByTimeAsync(200);
    expect(made[0].ended).toBe(true);
    expect(made).toHaveLength(1);

    // The next run's worker is warmed up with the languages the chat's code was in last.
    expect(made[0].requests[1].content).toContain("```python");
    client.request("Run:\n\n```ruby\nputs 1\n```\n", () => {});
    await vi.advanceTimersByTimeAsync(3_000);
    client.hold();
    expect(made).toHaveLength(3);
    expect(made[2].requests[0].content).toContain("```ruby");
  });

  // A worker that does one request at a time (its thread is taken while a grammar loads),
  // announcing the warm-up's parse and its code's loading before the load.
  function oneAtATime(grammarMs: number) {
    return fakeWorkers(() => {
      let free = Date.now() + 100; // its own code
      return (request, say) => {
        const begins = Math.max(free, Date.now());
        const takes = request.id === 0 ? 20 + grammarMs : 20;
        free = begins + takes;
        setTimeout(() => {
          say({ id: request.id, type: "begin", piece: "parse" });
          say({ id: request.id, type: "draft", result: { kind: "plain", reason: "draft" } });
          say({ id: request.id, type: "begin", piece: "load:code:0" });
        }, begins - Date.now());
        setTimeout(
          () => say({ id: request.id, type: "done", result: { kind: "plain", reason: "whole" } }),
          free - Date.now(),
        );
      };
    });
  }

  it.each([
    // The warm-up loads what the answer needs anyway: the answer shares the worker.
    ["a quick warm-up", 250, 1, 600],
    // It holds the worker for a slow grammar: the answer waits its bound, then takes a new one.
    ["a warm-up held by a slow grammar", 3_000, 2, 1_300],
  ])("makes a run's answer wait for the warm-up at most a bound: %s", async (_, grammarMs, workersMade, within) => {
    const { made, spawn } = oneAtATime(grammarMs);
    const client = new RenderClient(spawn, TIMES);
    const release = client.hold();
    await vi.advanceTimersByTimeAsync(150);
    const drawn: string[] = [];
    const arrived = Date.now();
    client.request("answer", () => drawn.push(`answer after ${Date.now() - arrived} ms`));
    await vi.advanceTimersByTimeAsync(within);
    expect(drawn).toHaveLength(1);
    expect(made).toHaveLength(workersMade);
    // Asked once of each worker, with nothing left out: waiting is no fault of the answer's.
    expect(made.flatMap((m) => m.requests.filter((r) => r.id !== 0).map((r) => r.skip))).toEqual(
      Array(workersMade).fill([]),
    );
    await vi.advanceTimersByTimeAsync(10_000);
    expect(drawn).toHaveLength(1);
    release();
  });

  it("lets a warm-up that has not begun be (a new worker would load its code again)", async () => {
    const { made, spawn } = oneAtATime(3_000);
    const client = new RenderClient(spawn, { ...TIMES, warmUpWaitMs: 10 });
    client.hold();
    const drawn: string[] = [];
    client.request("answer", () => drawn.push("answer"));
    await vi.advanceTimersByTimeAsync(90);
    expect(made).toHaveLength(1);
  });
});

describe("a piece past its time", () => {
  beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => {}));

  it.each([
    // Within the doubled limit: drawn whole the second time, and kept.
    ["a slow formula", 1_500, "whole"],
    // Past it too: plain for now still, and not asked again by itself.
    ["a hanging formula", Infinity, "without math"],
  ])("is drawn plain now and asked again at rest, its limit doubled once: %s", async (_, ms, second) => {
    const { made, spawn, asked } = workers(() => [
      { piece: "parse", ms: 5 },
      { piece: "math:0", ms },
    ]);
    const client = new RenderClient(spawn, TIMES);
    const calls: (string | undefined)[] = [];
    client.request("chart", () => calls.push(reason(client, "chart")));
    await vi.advanceTimersByTimeAsync(1_100);
    // Drawn at once without its formulas.
    expect(calls).toEqual(["without math"]);
    expect(made[0].ended).toBe(true);
    // Once nothing waits, asked again in full, with twice the time.
    await vi.advanceTimersByTimeAsync(3_000);
    expect(calls).toEqual(["without math", second]);
    expect(asked()).toEqual(["chart", "chart -math", "chart", ...(second === "whole" ? [] : ["chart -math"])]);
    // Nothing more by itself.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(asked()).toHaveLength(second === "whole" ? 3 : 4);
    expect(made.at(-1)!.ended).toBe(true);

    // The row drawn again: what was drawn in full is kept; what was plain for its time is
    // shown as it was and asked again.
    const again: (string | undefined)[] = [];
    client.request("chart", () => again.push(reason(client, "chart")));
    await vi.advanceTimersByTimeAsync(0);
    expect(again).toEqual([second]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(asked()).toHaveLength(second === "whole" ? 3 : 6);
  });

  it("leaves its kind plain in the rest of the entry, and its entry goes after a row asked for meanwhile", async () => {
    const { spawn, asked } = workers((content) =>
      content === "forty charts"
        ? [
            { piece: "parse", ms: 5 },
            ...Array.from({ length: 40 }, (_, i) => ({ piece: `math:${i}` as Piece, ms: Infinity })),
          ]
        : [{ piece: "parse", ms: 5 }],
    );
    const client = new RenderClient(spawn, TIMES);
    const drawn: string[] = [];
    client.request("forty charts", () => drawn.push(`forty charts ${reason(client, "forty charts")}`));
    await vi.advanceTimersByTimeAsync(500);
    client.request("next answer", () => drawn.push("next answer"));
    await vi.advanceTimersByTimeAsync(1_000);
    // One time limit for forty formulas; the answer asked for meanwhile first.
    expect(drawn).toEqual(["next answer", "forty charts without math"]);
    expect(asked()).toEqual(["forty charts", "next answer", "forty charts -math"]);
  });

  it("gives way to a row asked for while its entry is asked again at rest", async () => {
    const { spawn, asked } = workers((content) =>
      content === "chart"
        ? [
            { piece: "parse", ms: 5 },
            { piece: "math:0", ms: Infinity },
          ]
        : [{ piece: "parse", ms: 5 }],
    );
    const client = new RenderClient(spawn, TIMES);
    client.request("chart", () => {});
    await vi.advanceTimersByTimeAsync(1_100 + 500 + 100);
    expect(asked()).toEqual(["chart", "chart -math", "chart"]);
    const drawn: string[] = [];
    client.request("new row", () => drawn.push("new row"));
    await vi.advanceTimersByTimeAsync(50);
    expect(drawn).toEqual(["new row"]);
    // Then asked again at rest, still once with the doubled limit.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(asked()).toEqual(["chart", "chart -math", "chart", "new row", "chart", "chart -math"]);
  });
});

describe("an entry's own time", () => {
  beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => {}));

  it.each([
    ["each hanging", Infinity],
    ["each just within its limit", 900],
  ])("bounds forty pieces %s, and the next entry is drawn", async (_, ms) => {
    const { made, spawn, asked } = workers((content) =>
      content === "forty"
        ? [
            { piece: "parse", ms: 5 },
            ...Array.from({ length: 20 }, (_, i) => ({ piece: `code:${i}` as Piece, ms })),
            ...Array.from({ length: 20 }, (_, i) => ({ piece: `math:${i}` as Piece, ms })),
          ]
        : [{ piece: "parse", ms: 5 }],
    );
    const client = new RenderClient(spawn, TIMES);
    const drawn: string[] = [];
    let workersUsed = 0;
    client.request("forty", () => {
      drawn.push(`forty ${reason(client, "forty")}`);
      workersUsed ||= made.length;
    });
    await vi.advanceTimersByTimeAsync(50);
    client.request("next", () => drawn.push("next"));
    // Both drawn within the entry's time and one piece's (and its new workers' starts): the
    // next entry first, once the forty ran past their time; theirs with those pieces plain.
    await vi.advanceTimersByTimeAsync(TIMES.entryMs + TIMES.pieceMs + 200);
    expect(drawn).toHaveLength(2);
    expect(drawn[0]).toBe("next");
    expect(drawn[1]).toMatch(/^forty without /);
    expect(asked()[1]).toBe("next");
    // A new worker for each kind that ran past its time at most, never one for each piece.
    expect(workersUsed).toBeLessThanOrEqual(3);
    // A row asked for later is drawn at once.
    client.request("later", () => drawn.push("later"));
    await vi.advanceTimersByTimeAsync(100);
    expect(drawn.at(-1)).toBe("later");
  });
});

describe("an entry drawn before its code is coloured", () => {
  // A worker that parses an entry in 10 ms, hands its draft over, and colours its code in the
  // time the entry names ("colours:MS").
  function drafting() {
    const { spawn } = fakeWorkers(() => ({ id, content }, say) => {
      const colours = Number(/colours:(\d+)/.exec(content)?.[1] ?? 0);
      setTimeout(() => {
        say({ id, type: "begin", piece: "parse" });
        say({ id, type: "draft", result: { kind: "plain", reason: "draft" } });
        say({ id, type: "begin", piece: "code:0" });
      }, 10);
      setTimeout(() => say({ id, type: "done", result: { kind: "plain", reason: "coloured" } }), 10 + colours);
    });
    return new RenderClient(spawn, TIMES);
  }

  it.each([
    // Colours a while coming: the draft is shown meanwhile.
    ["colours:600", ["draft", "coloured"]],
    // Colours soon: drawn once.
    ["colours:100", ["coloured"]],
  ])("is shown only while its colours are some time coming: %s", async (content, seen) => {
    const client = drafting();
    const shown: (string | undefined)[] = [];
    client.request(content, () => shown.push(reason(client, content)));
    await vi.advanceTimersByTimeAsync(2_000);
    expect(shown).toEqual(seen);
    // Only the coloured one is kept.
    expect(reason(client, content)).toBe("coloured");
  });

  it("is not shown while a run goes on; the run's last entry still colouring is shown as it ends", async () => {
    const client = drafting();
    const release = client.hold();
    const shown: (string | undefined)[] = [];
    client.request("colours:1000", () => shown.push(reason(client, "colours:1000")));
    await vi.advanceTimersByTimeAsync(500);
    expect(shown).toEqual([]);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(shown).toEqual(["draft"]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(shown).toEqual(["draft", "coloured"]);
  });

  it("is not shown while a newer entry waits (an answer coming in pieces)", async () => {
    const client = drafting();
    const shown: string[] = [];
    client.request("piece 1 colours:600", () => shown.push("piece 1"));
    await vi.advanceTimersByTimeAsync(50);
    client.request("piece 1 and 2 colours:600", () => shown.push("piece 2"));
    await vi.advanceTimersByTimeAsync(3_000);
    // The first piece's draft is not drawn (the second waits), its colours are (still asked for).
    expect(shown).toEqual(["piece 1", "piece 2", "piece 2"]);
  });
});

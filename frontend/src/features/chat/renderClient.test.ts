import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RenderClient, type RenderRequest, type WorkerLike } from "./renderClient";

// A worker that answers each request with a plain result at once, and notes its life.
function workers() {
  const made: { requests: RenderRequest[]; ended: boolean }[] = [];
  const spawn = (): WorkerLike => {
    const life = { requests: [] as RenderRequest[], ended: false };
    made.push(life);
    const worker: WorkerLike = {
      onmessage: null,
      onerror: null,
      terminate: () => void (life.ended = true),
      postMessage(request) {
        life.requests.push(request);
        setTimeout(
          () =>
            worker.onmessage?.({ data: { id: request.id, type: "done", result: { kind: "plain", reason: "test" } } }),
          10,
        );
      },
    };
    return worker;
  };
  return { made, spawn };
}

describe("the render worker at rest", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("ends once nothing was asked of it for a while, and a later entry starts a new one", async () => {
    const { made, spawn } = workers();
    const client = new RenderClient(spawn, 1_000, 1_000, 2_000);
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
});

import { afterEach, expect, it, vi } from "vitest";
import type { RenderReply, RenderRequest } from "./renderClient";

// The worker's script as the worker runs it, in this test's global scope.
const scope = self as unknown as {
  onmessage: ((event: { data: RenderRequest }) => void) | null;
  postMessage: (reply: RenderReply) => void;
};
const original = { onmessage: scope.onmessage, postMessage: scope.postMessage };
afterEach(() => Object.assign(scope, original));

it("answers what was asked while its code was loading, in order, then what is asked later", async () => {
  const replies: RenderReply[] = [];
  scope.postMessage = (reply) => void replies.push(reply);
  await import("./renderWorker");
  // Asked at once, before the script's code has loaded.
  scope.onmessage!({ data: { id: 1, content: "*first*", skip: [] } });
  scope.onmessage!({ data: { id: 2, content: "second", skip: [] } });
  const done = () => replies.filter((r) => r.type === "done").map((r) => r.id);
  await vi.waitFor(() => expect(done()).toEqual([1, 2]));
  scope.onmessage!({ data: { id: 3, content: "third", skip: [] } });
  await vi.waitFor(() => expect(done()).toEqual([1, 2, 3]));
});

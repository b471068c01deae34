// Folding a long run as it arrives: the cost of one more stream message once the run holds
// about 10,000. "incremental" is what the chat does (the buffer grows in place, the tracker
// folds only the new message); "fresh fold" re-folds the whole buffer per message.
// Run: ./bench/chat_fold (or `npx vitest bench --run src/features/chat/fold.bench.ts`).
import { bench, describe } from "vitest";
import { longRun } from "./fixtures/streams";
import { ProgressTracker, freshProgress } from "./progress";
import type { ClaudeStreamMessage } from "../../lib/types";

const RUN = 10_000;
const run = longRun(RUN * 2);

describe(`one more stream message at ${RUN.toLocaleString("en")} messages`, () => {
  const buffer: ClaudeStreamMessage[] = run.slice(0, RUN);
  const tracker = new ProgressTracker();
  tracker.updateView({ items: buffer, length: buffer.length, generation: 0 });
  let next = RUN;
  bench(
    "incremental (append + fold of the new message)",
    () => {
      buffer.push(run[next++ % run.length]);
      tracker.updateView({ items: buffer, length: buffer.length, generation: 0 });
    },
    { iterations: 2000, time: 0 },
  );

  let freshBuffer: ClaudeStreamMessage[] = run.slice(0, RUN);
  let previous = freshProgress(freshBuffer, undefined);
  let freshNext = RUN;
  bench(
    "fresh fold of the whole buffer",
    () => {
      freshBuffer = freshBuffer.concat([run[freshNext++ % run.length]]);
      previous = freshProgress(freshBuffer, previous);
    },
    { iterations: 50, time: 0 },
  );
});

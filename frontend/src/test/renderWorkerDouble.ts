// The render worker run in the test's own thread, over the same messages as the real one. A
// piece can be made to hang on purpose: the double then never answers, as a worker busy with
// that piece would not, and the client's time limit must end it.
import { renderMarkdown, type Piece, type PipelineHost } from "../features/chat/markdownPipeline";
import { SkippedKinds } from "../features/chat/pieceKinds";
import {
  RenderClient,
  renderClient,
  setRenderClient,
  type RenderReply,
  type RenderTimes,
  type WorkerLike,
} from "../features/chat/renderClient";
import { highlighterFor } from "../features/chat/workerTools";

const HANG = Symbol("hang");

// `colours`: code is coloured only once it is settled (the entry is drawn before, uncoloured).
export function inPageWorker(hangs: (piece: Piece) => boolean = () => false, colours?: Promise<unknown>): WorkerLike {
  let ended = false;
  const worker: WorkerLike = {
    onmessage: null,
    onerror: null,
    terminate: () => void (ended = true),
    postMessage({ id, content, skip }) {
      const post = (reply: RenderReply) =>
        setTimeout(() => {
          if (!ended) worker.onmessage?.({ data: structuredClone(reply) });
        }, 0);
      const host: PipelineHost = {
        begin(piece) {
          post({ id, type: "begin", piece });
          if (hangs(piece)) throw HANG;
        },
        highlighter: async (language) => {
          await colours;
          return highlighterFor(language);
        },
        draft: (result) => post({ id, type: "draft", result }),
      };
      setTimeout(() => {
        if (ended) return;
        renderMarkdown(content, new SkippedKinds(skip), host).then(
          (result) => post({ id, type: "done", result }),
          (error: unknown) => {
            if (error !== HANG) post({ id, type: "failed", message: String(error) });
          },
        );
      }, 0);
    },
  };
  return worker;
}

// A fresh client for the window, whose worker is the double. The double shares its thread with
// the test, whose work would count against a piece's time, and a busy machine's slowness too:
// only a test of the time limit gets a short one (and an entry's time in proportion).
export function installInPageRenderer(
  hangs?: (piece: Piece) => boolean,
  pieceTimeMs = 120_000,
  times: Partial<RenderTimes> = {},
  colours?: Promise<unknown>,
): RenderClient {
  const client = new RenderClient(() => inPageWorker(hangs, colours), {
    pieceMs: pieceTimeMs,
    entryMs: 4 * pieceTimeMs,
    ...times,
  });
  renderClient().dispose();
  setRenderClient(client);
  return client;
}

// A fresh client whose worker finds every entry too costly for the window, at once: the entry
// is drawn as plain text.
export function installPlainRenderer(): RenderClient {
  const worker: WorkerLike = {
    onmessage: null,
    onerror: null,
    terminate: () => {},
    postMessage: ({ id }) =>
      setTimeout(() => worker.onmessage?.({ data: { id, type: "done", result: { kind: "plain", reason: "size" } } })),
  };
  const client = new RenderClient(() => worker);
  renderClient().dispose();
  setRenderClient(client);
  return client;
}

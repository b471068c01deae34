// The render worker's work: a chat entry's Markdown, maths and code are worked out here, off
// the page's thread (see renderClient.ts for how its time is kept, renderWorker.ts for how
// this is loaded).
import type { RenderReply, RenderRequest } from "./renderClient";
import { renderMarkdown, type Highlighter, type PipelineHost } from "./markdownPipeline";
import { SkippedKinds } from "./pieceKinds";
import { highlighterFor } from "./workerTools";

const scope = self as unknown as {
  postMessage(reply: RenderReply): void;
  onmessage: ((event: { data: RenderRequest }) => void) | null;
};

const render = ({ data: { id, content, skip } }: { data: RenderRequest }) => {
  const host: PipelineHost = {
    begin: (piece) => scope.postMessage({ id, type: "begin", piece }),
    highlighter: (language): Promise<Highlighter | null> => highlighterFor(language),
    draft: (result) => scope.postMessage({ id, type: "draft", result }),
  };
  renderMarkdown(content, new SkippedKinds(skip), host).then(
    (result) => scope.postMessage({ id, type: "done", result }),
    (error: unknown) => scope.postMessage({ id, type: "failed", message: String(error) }),
  );
};

// Takes the worker's messages from now on, after those that came while this was loading.
export function listen(early: readonly { data: RenderRequest }[]) {
  scope.onmessage = render;
  for (const message of early) render(message);
}

// The render worker: a chat entry's Markdown, maths, code and diagrams are worked out here,
// off the page's thread (see renderClient.ts for how its time is kept).
import type { RenderReply, RenderRequest } from "./renderClient";
import { renderMarkdown, type DiagramModel, type Highlighter, type PipelineHost } from "./markdownPipeline";
import { SkippedKinds } from "./pieceKinds";
import { highlighterFor, loadDiagramModel } from "./workerTools";

const scope = self as unknown as {
  postMessage(reply: RenderReply): void;
  onmessage: ((event: { data: RenderRequest }) => void) | null;
};

let diagrams: Promise<DiagramModel | null> | null = null;

scope.onmessage = ({ data: { id, content, skip } }) => {
  const host: PipelineHost = {
    begin: (piece) => scope.postMessage({ id, type: "begin", piece }),
    highlighter: (language): Promise<Highlighter | null> => highlighterFor(language),
    diagrams: () => (diagrams ??= loadDiagramModel()),
    draft: (result) => scope.postMessage({ id, type: "draft", result }),
  };
  renderMarkdown(content, new SkippedKinds(skip), host).then(
    (result) => scope.postMessage({ id, type: "done", result }),
    (error: unknown) => scope.postMessage({ id, type: "failed", message: String(error) }),
  );
};

import { Suspense, lazy, startTransition, useEffect, useState } from "react";
import { ErrorBoundary } from "../../components/ErrorBoundary";
import { askForEntryDiagrams } from "./diagramDrawings";
import type { Rendered } from "./renderedTree";
import type { MarkdownContentProps } from "./markdownProps";
import { PlainText } from "./PlainText";
import { renderClient } from "./renderClient";
import { WaitingText } from "./WaitingText";

// The drawing of the worker's tree is loaded on first use: it is large and no part of the
// window needs it before a chat shows text.
const MarkdownRenderer = lazy(() => import("./MarkdownRenderer"));

// What a drawing needs on the page besides the renderer: the maths style sheet and fonts (with
// the program, never from the network), fetched once.
let mathsStyles: Promise<unknown> | null = null;
const loadMathsStyles = () => (mathsStyles ??= import("katex/dist/katex.min.css"));

// The entry's rendering by the worker: kept ones at once, others when the worker has them. A
// new one is drawn as a transition, which React leaves for the next frame's input. `drawing` is
// what the drawing is known by: an entry drawn before its code was coloured keeps it when the
// colours come, so only its code blocks are drawn again (and its diagrams are not asked again).
type Adopted = { rendered?: Rendered; drawing?: Rendered };
const colouredLater = (before: Rendered | undefined, after: Rendered) =>
  before?.kind === "markdown" && before.colouring === true && after.kind === "markdown" && !after.fallback;

function useRendered(content: string): Adopted {
  const client = renderClient();
  const [state, setState] = useState<Adopted & { content: string }>(() => ({
    content,
  }));
  const known = client.result(content);
  useEffect(() => {
    let live = true;
    const adopt = async () => {
      const rendered = client.result(content);
      if (!rendered) return;
      if (rendered.kind === "markdown" && rendered.maths) await loadMathsStyles();
      if (live)
        startTransition(() =>
          setState((before) => ({
            content,
            rendered,
            drawing: before.content === content && colouredLater(before.rendered, rendered) ? before.drawing : rendered,
          })),
        );
    };
    const withdraw = client.request(content, () => void adopt());
    if (!client.result(content)) askForEntryDiagrams(content);
    return () => {
      live = false;
      withdraw();
    };
  }, [client, content]);
  if (state.content === content && state.rendered) return state;
  // Kept from before and needing nothing more: drawn in this render already.
  if (known && (known.kind === "plain" || !known.maths || mathsStyles)) return { rendered: known, drawing: known };
  return {};
}

// Each rendering its own drawing: Streamdown keeps what it built for the same text, and an
// entry drawn plain for its time is drawn again, in full, from another rendering.
const drawings = new WeakMap<object, number>();
let drawingCount = 0;
const drawingOf = (rendered: Rendered) => {
  if (!drawings.has(rendered)) drawings.set(rendered, ++drawingCount);
  return drawings.get(rendered)!;
};

// Chat text as the worker renders it. Until it has, the text is shown without Markdown's
// marks in a box of its likely height; where the worker found it too costly for the window or
// the drawing failed, as it was written.
export function MarkdownContent({ content, inverted = false, width }: MarkdownContentProps) {
  const { rendered, drawing = rendered } = useRendered(content);
  if (!rendered)
    return (
      <div data-testid="markdown-pending">
        <WaitingText text={content} width={width} />
      </div>
    );
  const plain = <PlainText text={content} />;
  if (rendered.kind === "plain")
    return (
      <div data-testid="markdown-plain" data-reason={rendered.reason}>
        {plain}
      </div>
    );
  return (
    <ErrorBoundary category="MARKDOWN" resetKey={rendered} fallback={() => plain}>
      <Suspense fallback={<WaitingText text={content} width={width} />}>
        <MarkdownRenderer key={drawingOf(drawing!)} rendered={rendered} drawing={drawing!} inverted={inverted} />
      </Suspense>
    </ErrorBoundary>
  );
}

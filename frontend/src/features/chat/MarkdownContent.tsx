import { Suspense, lazy, startTransition, useEffect, useState } from "react";
import { ErrorBoundary } from "../../components/ErrorBoundary";
import type { Rendered } from "./renderedTree";
import type { MarkdownContentProps } from "./markdownProps";
import { PlainText } from "./PlainText";
import { renderClient } from "./renderClient";

// The drawing of the worker's tree is loaded on first use: it is large and no part of the
// window needs it before a chat shows text.
const MarkdownRenderer = lazy(() => import("./MarkdownRenderer"));

// What a drawing needs on the page besides the renderer: the maths style sheet and fonts (with
// the program, never from the network), fetched once.
let mathsStyles: Promise<unknown> | null = null;
const loadMathsStyles = () => (mathsStyles ??= import("katex/dist/katex.min.css"));

// The entry's rendering by the worker: kept ones at once, others when the worker has them. A
// new one is drawn as a transition, which React leaves for the next frame's input.
function useRendered(content: string): { rendered?: Rendered } {
  const client = renderClient();
  const [state, setState] = useState<{ content: string; rendered?: Rendered }>(() => ({
    content,
  }));
  const known = client.result(content);
  useEffect(() => {
    let live = true;
    const adopt = async () => {
      const rendered = client.result(content);
      if (!rendered) return;
      if (rendered.kind === "markdown" && rendered.maths) await loadMathsStyles();
      if (live) startTransition(() => setState({ content, rendered }));
    };
    const withdraw = client.request(content, () => void adopt());
    return () => {
      live = false;
      withdraw();
    };
  }, [client, content]);
  if (state.content === content && state.rendered) return state;
  // Kept from before and needing nothing more: drawn in this render already.
  if (known && (known.kind === "plain" || !known.maths || mathsStyles)) return { rendered: known };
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

// Chat text as the worker renders it. Until it has, and where it found the text too costly
// for the window or the drawing failed, the text is shown as it was written.
export function MarkdownContent({ content, inverted = false }: MarkdownContentProps) {
  const { rendered } = useRendered(content);
  const plain = <PlainText text={content} />;
  // The same element before and after the worker's answer, so that an entry it finds too
  // costly keeps the drawing it had (a long text is not laid out twice).
  if (!rendered || rendered.kind === "plain")
    return <div data-testid={rendered ? "markdown-plain" : "markdown-pending"}>{plain}</div>;
  return (
    <ErrorBoundary category="MARKDOWN" resetKey={rendered} fallback={() => plain}>
      <Suspense fallback={plain}>
        <MarkdownRenderer key={drawingOf(rendered)} rendered={rendered} inverted={inverted} />
      </Suspense>
    </ErrorBoundary>
  );
}

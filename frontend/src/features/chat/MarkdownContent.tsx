import { Suspense, lazy } from "react";
import { ErrorBoundary } from "../../components/ErrorBoundary";
import { PlainText } from "./PlainText";
import { fitsMarkdownBudget } from "./renderBudget";

// The Markdown renderer and its plug-ins are loaded on first use: they are large and no part
// of the window needs them before a chat shows text.
const MarkdownRenderer = lazy(() => import("./MarkdownRenderer"));

export interface MarkdownContentProps {
  content: string;
  // User messages sit on the primary colour: prose colours are inverted there.
  inverted?: boolean;
  // In a chat list, the full rendering may wait while the list scrolls (see renderPacer).
  paced?: boolean;
}

// Text too large or too deeply nested for the renderer, and text whose rendering failed, is
// shown as it was written.
export function MarkdownContent(props: MarkdownContentProps) {
  const { content } = props;
  if (!fitsMarkdownBudget(content)) return <PlainText text={content} />;
  return (
    <ErrorBoundary category="MARKDOWN" resetKey={content} fallback={() => <PlainText text={content} />}>
      <Suspense fallback={<div className="whitespace-pre-wrap break-words">{content}</div>}>
        <MarkdownRenderer {...props} />
      </Suspense>
    </ErrorBoundary>
  );
}

import { Suspense, lazy } from "react";
import { ErrorBoundary } from "../../components/ErrorBoundary";
import type { MarkdownContentProps } from "./markdownProps";
import { PlainText } from "./PlainText";
import { fitsMarkdownBudget } from "./renderBudget";

// The Markdown renderer and its plug-ins are loaded on first use: they are large and no part
// of the window needs them before a chat shows text.
const MarkdownRenderer = lazy(() => import("./MarkdownRenderer"));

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

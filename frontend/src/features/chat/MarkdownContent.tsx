import { Suspense, lazy } from "react";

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

export function MarkdownContent(props: MarkdownContentProps) {
  return (
    <Suspense fallback={<div className="whitespace-pre-wrap break-words">{props.content}</div>}>
      <MarkdownRenderer {...props} />
    </Suspense>
  );
}

import type { ReactNode } from "react";
import { ErrorBoundary } from "../../components/ErrorBoundary";
import { PlainText } from "./PlainText";

// A chat row whose drawing fails is drawn as its plain text; the rest of the chat stays. A row
// with new content is tried again.
export function ChatRowBoundary({
  text,
  resetKey = text,
  children,
}: {
  text: string;
  resetKey?: unknown;
  children: ReactNode;
}) {
  return (
    <ErrorBoundary
      category="CHAT ROW"
      resetKey={resetKey}
      fallback={() => (
        <div className="rounded-box border border-base-300 bg-base-100 px-4 py-2 text-sm" data-testid="row-fallback">
          <PlainText text={text} />
        </div>
      )}
    >
      {children}
    </ErrorBoundary>
  );
}

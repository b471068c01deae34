// A code block as the chat draws it: Streamdown's frame (language, copy button, scrolling body)
// around code given as one piece, highlighted HTML from the render worker or plain text. One
// text node or one HTML parse, not an element per line and token: a long block shown plain
// (a diagram's source, code past its time) costs the window no more than its text.
import type { CSSProperties, ReactNode } from "react";
import { CodeBlockContainer, CodeBlockCopyButton, CodeBlockHeader } from "streamdown";
import type { HighlightedCode } from "./renderedTree";
import { addTokenClasses } from "./tokenClasses";

const ACTIONS_OUTER = "pointer-events-none absolute top-2 right-2 z-10 flex items-center";
const ACTIONS =
  "pointer-events-auto flex shrink-0 items-center gap-2 rounded-md border border-sidebar bg-sidebar/80 px-1.5 py-1 supports-[backdrop-filter]:bg-sidebar/70 supports-[backdrop-filter]:backdrop-blur";
// The body scrolls (a long file, a long line): it takes the focus, so that the keyboard scrolls it too.
const BODY =
  "overflow-y-auto overflow-x-auto rounded-md border border-border bg-background p-4 text-sm focus-visible:outline-2 focus-visible:outline-primary";
const BODY_STYLE = { maxHeight: "400px" } as const;
const PRE = "bg-[var(--sdm-bg,inherit)] dark:bg-[var(--shiki-dark-bg,var(--sdm-bg,inherit))]";

function preStyle({ bg, fg, rootStyle }: HighlightedCode): CSSProperties {
  const style: Record<string, string> = {};
  if (bg) style["--sdm-bg"] = bg;
  if (fg) style["--sdm-fg"] = fg;
  for (const part of rootStyle?.split(";") ?? []) {
    const at = part.indexOf(":");
    if (at > 0) style[part.slice(0, at).trim()] = part.slice(at + 1).trim();
  }
  return style as CSSProperties;
}

function Frame({ code, language, children, ...data }: { code: string; language: string; children: ReactNode }) {
  return (
    <CodeBlockContainer language={language} dir="ltr" {...data}>
      <CodeBlockHeader language={language} />
      <div className={ACTIONS_OUTER}>
        <div className={ACTIONS} data-streamdown="code-block-actions">
          <CodeBlockCopyButton code={code} />
        </div>
      </div>
      <div
        className={BODY}
        data-language={language}
        data-streamdown="code-block-body"
        style={BODY_STYLE}
        tabIndex={0}
        role="region"
        aria-label={language ? `${language} code` : "Code"}
      >
        {children}
      </div>
    </CodeBlockContainer>
  );
}

// A code block: drawn from the HTML of its lines where the worker highlighted them, else as
// written (`colouring`: the worker is still making its colours). The colours coming replace
// only the lines: the frame, its copy button and its body's scrolling stay.
export function CodeBlock({
  code,
  language,
  highlighted,
  colouring,
}: {
  code: string;
  language: string;
  highlighted?: HighlightedCode;
  colouring?: boolean;
}) {
  // Before the block is laid out, so it is laid out once, in its colours.
  if (highlighted) addTokenClasses(highlighted.classes);
  return (
    <Frame code={code} language={language} {...(colouring ? { "data-colouring": "" } : {})}>
      {highlighted ? (
        <pre key="coloured" className={PRE} style={preStyle(highlighted)}>
          <code className={highlighted.base} dangerouslySetInnerHTML={{ __html: highlighted.html }} />
        </pre>
      ) : (
        <pre key="plain">
          <code>{code}</code>
        </pre>
      )}
    </Frame>
  );
}

const COUNT = new Intl.NumberFormat("en-US");

// Code without its frame, as written in the code font: past the room for frames of an entry
// drawn in its plain form.
export function BareBlock({ code }: { code: string }) {
  return (
    <pre className="overflow-x-auto rounded-md border border-border p-2 text-sm" data-frame="none">
      <code>{code}</code>
    </pre>
  );
}

// Code shown as written, uncoloured. `diagram` marks a diagram shown as its source; `shown`
// draws only the beginning of a long block (its copy button still copies all of it).
export function PlainBlock({
  code,
  language,
  diagram,
  shown = code.length,
}: {
  code: string;
  language: string;
  diagram?: boolean;
  shown?: number;
}) {
  const data = { ...(diagram ? { "data-diagram": "source" } : {}), ...(shown < code.length ? { "data-cut": "" } : {}) };
  return (
    <Frame code={code} language={language} {...data}>
      <pre>
        <code>{shown < code.length ? code.slice(0, shown) : code}</code>
      </pre>
      {shown < code.length && (
        <p className="mt-2 text-xs italic opacity-70" data-testid="code-cut-note">
          … {COUNT.format(code.length - shown)} more characters not shown; the copy button copies all of them.
        </p>
      )}
    </Frame>
  );
}

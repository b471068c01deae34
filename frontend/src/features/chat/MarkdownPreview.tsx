// The cheap first drawing of a chat entry that comes into view while the chat scrolls: its
// text as written and its code blocks in the frame the full rendering gives them (header,
// copy button, plain monospace text), so the row keeps its size when it is rendered in full
// a moment later. It is plain elements with the full rendering's classes: a few of these
// are drawn in every frame of a fast scroll.
import type { MouseEvent } from "react";

export type PreviewPart = { kind: "text"; text: string } | { kind: "code"; code: string; language: string };

const OPENING = /^ {0,3}(`{3,}|~{3,})\s*([^\s`]*)/;

// The text split at its fenced code blocks; an unclosed block runs to the end of the text.
export function previewParts(content: string): PreviewPart[] {
  const lines = content.split("\n");
  const parts: PreviewPart[] = [];
  let text: string[] = [];
  const flushText = () => {
    for (const paragraph of text.join("\n").split(/\n[ \t]*\n/)) {
      const trimmed = paragraph.trim();
      if (trimmed) parts.push({ kind: "text", text: trimmed });
    }
    text = [];
  };
  for (let i = 0; i < lines.length;) {
    const opening = OPENING.exec(lines[i]);
    if (!opening) {
      text.push(lines[i++]);
      continue;
    }
    const fence = opening[1];
    const closing = new RegExp(`^ {0,3}\\${fence[0]}{${fence.length},}[ \\t]*$`);
    const body: string[] = [];
    for (i++; i < lines.length && !closing.test(lines[i]); i++) body.push(lines[i]);
    i++;
    flushText();
    parts.push({ kind: "code", code: body.join("\n"), language: opening[2].toLowerCase() });
  }
  flushText();
  return parts;
}

// The classes of the full rendering's elements.
const ROOT = "space-y-4 whitespace-normal [&>*:first-child]:mt-0 [&>*:last-child]:mb-0 markdown-content break-words";
const BLOCK = "relative my-4 flex w-full flex-col gap-2 rounded-xl border border-border bg-sidebar p-2";
const BLOCK_STYLE = { contentVisibility: "auto", containIntrinsicSize: "auto 200px" } as const;
const HEADER = "flex h-8 items-center text-muted-foreground text-xs";
const ACTIONS_OUTER = "pointer-events-none absolute top-2 right-2 z-10 flex items-center";
const ACTIONS =
  "pointer-events-auto flex shrink-0 items-center gap-2 rounded-md border border-sidebar bg-sidebar/80 px-1.5 py-1 supports-[backdrop-filter]:bg-sidebar/70 supports-[backdrop-filter]:backdrop-blur";
const COPY =
  "cursor-pointer p-1 text-muted-foreground transition-all hover:text-foreground disabled:cursor-not-allowed disabled:opacity-50";
const BODY = "overflow-y-auto overflow-x-auto rounded-md border border-border bg-background p-4 text-sm";
const BODY_STYLE = { maxHeight: "400px" } as const;
const PRE = "bg-[var(--sdm-bg,inherit)] dark:bg-[var(--shiki-dark-bg,var(--sdm-bg,inherit))]";
const COPY_ICON =
  "M2.75 0.5C1.7835 0.5 1 1.2835 1 2.25V9.75C1 10.7165 1.7835 11.5 2.75 11.5H3.75H4.5V10H3.75H2.75C2.61193 10 2.5 9.88807 2.5 9.75V2.25C2.5 2.11193 2.61193 2 2.75 2H8.25C8.38807 2 8.5 2.11193 8.5 2.25V3H10V2.25C10 1.2835 9.2165 0.5 8.25 0.5H2.75ZM7.75 4.5C6.7835 4.5 6 5.2835 6 6.25V13.75C6 14.7165 6.7835 15.5 7.75 15.5H13.25C14.2165 15.5 15 14.7165 15 13.75V6.25C15 5.2835 14.2165 4.5 13.25 4.5H7.75ZM7.5 6.25C7.5 6.11193 7.61193 6 7.75 6H13.25C13.3881 6 13.5 6.11193 13.5 6.25V13.75C13.5 13.8881 13.3881 14 13.25 14H7.75C7.61193 14 7.5 13.8881 7.5 13.75V6.25Z";

function copy(code: string) {
  return (event: MouseEvent) => {
    event.stopPropagation();
    navigator.clipboard?.writeText(code).catch((error: unknown) => console.error("Failed to copy the code:", error));
  };
}

function PreviewCode({ code, language }: { code: string; language: string }) {
  const lang = language ? `language-${language} ` : "";
  return (
    <div className={BLOCK} data-language={language} data-streamdown="code-block" style={BLOCK_STYLE} dir="ltr">
      <div className={HEADER} data-language={language} data-streamdown="code-block-header">
        <span className="ml-1 font-mono lowercase">{language}</span>
      </div>
      <div className={ACTIONS_OUTER}>
        <div className={ACTIONS} data-streamdown="code-block-actions">
          <button
            aria-label="Copy Code"
            className={COPY}
            data-streamdown="code-block-copy-button"
            title="Copy Code"
            type="button"
            onClick={copy(code)}
          >
            <svg
              aria-hidden="true"
              color="currentColor"
              height={16}
              strokeLinejoin="round"
              viewBox="0 0 16 16"
              width={16}
            >
              <path clipRule="evenodd" d={COPY_ICON} fill="currentColor" fillRule="evenodd" />
            </svg>
          </button>
        </div>
      </div>
      <div className={lang + BODY} data-language={language} data-streamdown="code-block-body" style={BODY_STYLE}>
        <pre className={lang + PRE}>
          <code>
            {code.split("\n").map((line, i) => (
              <span key={i} className="block">
                {line || "\n"}
              </span>
            ))}
          </code>
        </pre>
      </div>
    </div>
  );
}

export function MarkdownPreview({ content, inverted }: { content: string; inverted: boolean }) {
  return (
    <div className={`${ROOT} ${inverted ? "markdown-inverted" : ""}`} data-testid="markdown-preview">
      {previewParts(content).map((part, i) =>
        part.kind === "text" ? (
          <p key={i} className="whitespace-pre-line">
            {part.text}
          </p>
        ) : (
          <PreviewCode key={i} code={part.code} language={part.language} />
        ),
      )}
    </div>
  );
}

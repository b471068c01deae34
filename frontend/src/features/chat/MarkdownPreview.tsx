// The cheap first drawing of a chat entry that comes into view while the chat scrolls: its
// text as written and its code blocks in the frame the full rendering gives them (header,
// copy button, plain monospace text), so the row hardly changes size when it is rendered in
// full a moment later.
import { CodeBlock, CodeBlockCopyButton } from "streamdown";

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

// The classes the full rendering puts on its outermost element, plus ours.
const ROOT = "space-y-4 whitespace-normal [&>*:first-child]:mt-0 [&>*:last-child]:mb-0 markdown-content break-words";

export function MarkdownPreview({ content, inverted }: { content: string; inverted: boolean }) {
  return (
    <div className={`${ROOT} ${inverted ? "markdown-inverted" : ""}`} data-testid="markdown-preview">
      {previewParts(content).map((part, i) =>
        part.kind === "text" ? (
          <p key={i} className="whitespace-pre-line">
            {part.text}
          </p>
        ) : (
          <CodeBlock
            key={i}
            code={part.code}
            language={part.language}
            className={part.language ? `language-${part.language}` : undefined}
            lineNumbers={false}
          >
            <CodeBlockCopyButton />
          </CodeBlock>
        ),
      )}
    </div>
  );
}

// A code block as the chat draws it: Streamdown's frame (language, copy button) around a body
// that scrolls, a window over the block's lines (CodeLines.tsx), coloured by the render worker
// or as written. The copy button copies the whole block; a selection dragged through the body
// copies the lines it holds, those scrolled out of the box included.
import type { KeyboardEvent, ReactNode } from "react";
import { CodeBlockContainer, CodeBlockCopyButton, CodeBlockHeader } from "streamdown";
import { CODE_LINE_PX, CodeLines } from "./CodeLines";
import { selectAllIn } from "./copying";
import type { HighlightedCode } from "./renderedTree";

const ACTIONS_OUTER = "pointer-events-none absolute top-2 right-2 z-10 flex items-center";
const ACTIONS =
  "pointer-events-auto flex shrink-0 items-center gap-2 rounded-md border border-sidebar bg-sidebar/80 px-1.5 py-1 supports-[backdrop-filter]:bg-sidebar/70 supports-[backdrop-filter]:backdrop-blur";
// The body scrolls (a long file, a long line): it takes the focus, so that the keyboard scrolls it too.
const BODY =
  "overflow-y-auto overflow-x-auto rounded-md border border-border bg-background p-4 text-sm focus-visible:outline-2 focus-visible:outline-primary";
export const CODE_BODY_MAX_PX = 400;
const BODY_STYLE = { maxHeight: `${CODE_BODY_MAX_PX}px` } as const;

// Select-all in a code body selects its code, whichever lines are drawn (and copying it then
// copies the whole block).
const selectCode = (event: KeyboardEvent<HTMLElement>) => selectAllIn(event, event.currentTarget.querySelector("code"));

function Body({ code, language, colours }: { code: string; language: string; colours?: HighlightedCode }) {
  return (
    <CodeLines
      code={code}
      colours={colours}
      box={{
        className: BODY,
        "data-language": language,
        "data-streamdown": "code-block-body",
        style: BODY_STYLE,
        tabIndex: 0,
        role: "region",
        "aria-label": language ? `${language} code` : "Code",
        onKeyDown: selectCode,
      }}
    />
  );
}

// What the frame adds to its body's height: its header, padding and borders.
const FRAME_PX = 58;
const BODY_PADDING_PX = 34;
const linesOf = (code: string) => {
  let lines = 1;
  for (let at = code.indexOf("\n"); at >= 0; at = code.indexOf("\n", at + 1)) lines++;
  return lines;
};

// The renderer's frame skips laying out a frame out of view, and stands it at a guessed height
// meanwhile (200 px): the list's rows then changed height as each frame came into view, and a
// long answer's waiting box could never match it. The frame's height is known: its body's is
// its lines' up to the body's bound.
function Frame({ code, language, children, ...data }: { code: string; language: string; children: ReactNode }) {
  const height = FRAME_PX + Math.min(CODE_BODY_MAX_PX, BODY_PADDING_PX + linesOf(code) * CODE_LINE_PX);
  return (
    <CodeBlockContainer language={language} dir="ltr" style={{ containIntrinsicSize: `auto ${height}px` }} {...data}>
      <CodeBlockHeader language={language} />
      <div className={ACTIONS_OUTER}>
        <div className={ACTIONS} data-streamdown="code-block-actions">
          <CodeBlockCopyButton code={code} />
        </div>
      </div>
      {children}
    </CodeBlockContainer>
  );
}

// A code block: drawn from the HTML of its lines where the worker highlighted them, else as
// written (`colouring`: the worker is still making its colours). The colours coming replace
// only the lines' drawing: the frame, its copy button, its body's scrolling and the text
// selected in it stay.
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
  return (
    <Frame code={code} language={language} {...(colouring ? { "data-colouring": "" } : {})}>
      <Body code={code} language={language} colours={highlighted} />
    </Frame>
  );
}

// Code without its frame, as written in the code font: past the room for frames of an entry
// drawn in its plain form.
export function BareBlock({ code }: { code: string }) {
  return (
    <CodeLines
      code={code}
      box={{
        className: "overflow-auto rounded-md border border-border p-2 text-sm",
        style: BODY_STYLE,
        "data-frame": "none",
        tabIndex: 0,
        role: "region",
        "aria-label": "Code",
        onKeyDown: selectCode,
      }}
    />
  );
}

// Code shown as written, uncoloured. `diagram` marks a diagram shown as its source.
export function PlainBlock({ code, language, diagram }: { code: string; language: string; diagram?: boolean }) {
  return (
    <Frame code={code} language={language} {...(diagram ? { "data-diagram": "source" } : {})}>
      <Body code={code} language={language} />
    </Frame>
  );
}

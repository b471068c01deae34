// Draws the render worker's tree of an entry with Streamdown's elements (code blocks with their
// copy button, tables, links through the system browser); diagrams come as images from the
// diagram process. Nothing is parsed again here: Streamdown is handed a one-character
// placeholder, and the worker's tree takes the placeholder's place before Streamdown builds
// its elements. Code comes highlighted from the worker. This module is its own chunk (see
// MarkdownContent).
import {
  createContext,
  createElement,
  useContext,
  useLayoutEffect,
  useMemo,
  useRef,
  useSyncExternalStore,
  type ComponentType,
  type ReactNode,
} from "react";
import { Streamdown, defaultComponents, type StreamdownProps } from "streamdown";
import type { Root } from "hast";
import { BareBlock, CodeBlock, PlainBlock } from "./CodeFrame";
import { DiagramBlock, DiagramEntry } from "./DiagramBlock";
import { DARK_SCHEME, entryName, prefersDark } from "./diagramDrawings";
import { ExternalLink } from "./markdownLinks";
import { codeKey, languageOf, MATH_ELEMENT, trimCode, type HighlightedCode, type Rendered } from "./renderedTree";
import { listenForCopies, selectAllHere, useCopiedWhole } from "./PlainText";
import "./markdown.css";

type Plugins = NonNullable<StreamdownProps["plugins"]>;
type MarkdownResult = Extract<Rendered, { kind: "markdown" }>;

const DefaultCode = defaultComponents.code as ComponentType<Record<string, unknown>>;

// The row's highlighted code, by `codeKey`; null while the worker still colours it.
const Highlights = createContext<Record<string, HighlightedCode> | null>({});

// A diagram whose model is too large to lay out is shown as its source, others are laid out
// by the diagram process; code the worker highlighted is drawn from its HTML, other code as
// written; inline code as Streamdown draws it.
function Code(props: Record<string, unknown>) {
  const highlights = useContext(Highlights);
  const block = "data-block" in props;
  const text = typeof props.children === "string" ? props.children : "";
  const language = languageOf(props.className);
  if (!block) return createElement(DefaultCode, props);
  const shown = props["data-shown"] === undefined ? undefined : Number(props["data-shown"]);
  if (props["data-frame"] === "none") return <BareBlock code={trimCode(text).slice(0, shown)} />;
  if (props["data-diagram"] === "source")
    return <PlainBlock code={trimCode(text)} language="mermaid" diagram shown={shown} />;
  if (shown !== undefined) return <PlainBlock code={trimCode(text)} language={language} shown={shown} />;
  if (language === "mermaid") return <Diagram code={text} />;
  const highlighted = language ? highlights?.[codeKey(language, text)] : undefined;
  return (
    <CodeBlock
      code={trimCode(text)}
      language={language}
      highlighted={highlighted}
      colouring={!highlights && !!language}
    />
  );
}

// A typeset formula, drawn from KaTeX's HTML (made in the worker, where KaTeX escapes the
// formula's text and is given no trust to make links or other elements).
function TypesetMaths(props: { "data-html"?: string }) {
  return <span className="contents" dangerouslySetInnerHTML={{ __html: props["data-html"] ?? "" }} />;
}

const COMPONENTS = {
  a: ExternalLink,
  code: Code,
  [MATH_ELEMENT]: TypesetMaths,
} as unknown as StreamdownProps["components"];
const CONTROLS = {
  table: { copy: true, download: false, fullscreen: false },
  code: { copy: true, download: false },
  image: false,
} as const;
const NO_REMARK_PLUGINS: NonNullable<StreamdownProps["remarkPlugins"]> = [];
const PLACEHOLDER = "-";
const ONE_BLOCK = () => [PLACEHOLDER];

const subscribeToScheme = (onChange: () => void) => {
  const query = window.matchMedia?.(DARK_SCHEME);
  query?.addEventListener("change", onChange);
  return () => query?.removeEventListener("change", onChange);
};
const NO_LINK_DIALOG = { enabled: false };
const NO_PLUGINS: Plugins = {};

function Diagram({ code }: { code: string }) {
  const dark = useSyncExternalStore(subscribeToScheme, prefersDark, () => false);
  return <DiagramBlock code={code} dark={dark} />;
}

// `drawing`: the rendering this drawing began with (the entry before its code was coloured,
// which has the same tree), so that its colours coming draw its code blocks again, not the entry.
export default function MarkdownRenderer({
  rendered,
  drawing,
  inverted,
}: {
  rendered: MarkdownResult;
  drawing: Rendered;
  inverted: boolean;
}) {
  // Marks left out of the drawing are copied as written.
  useLayoutEffect(listenForCopies, []);
  const { code, fallback } = rendered;
  const tree = drawing.kind === "markdown" ? drawing.tree : rendered.tree;
  const rehype = useMemo(() => {
    const useWorkerTree = () => (): Root => tree;
    return [useWorkerTree];
  }, [tree]);
  const drawn = (
    <Highlights.Provider value={rendered.colouring ? null : code}>
      <DiagramEntry.Provider value={entryName(drawing)}>
        <Streamdown
          className={`markdown-content break-words ${inverted ? "markdown-inverted" : ""}`}
          mode="static"
          parseMarkdownIntoBlocksFn={ONE_BLOCK}
          remarkPlugins={NO_REMARK_PLUGINS}
          rehypePlugins={rehype as StreamdownProps["rehypePlugins"]}
          plugins={NO_PLUGINS}
          components={COMPONENTS}
          controls={CONTROLS}
          linkSafety={NO_LINK_DIALOG}
          lineNumbers={false}
        >
          {PLACEHOLDER}
        </Streamdown>
      </DiagramEntry.Provider>
    </Highlights.Provider>
  );
  return fallback ? <PlainForm fallback={fallback}>{drawn}</PlainForm> : drawn;
}

// An entry drawn as written, its code blocks in their frames (see plainForm.ts). Where only its
// beginning is drawn, select-all here selects it, and copying it whole copies the whole entry.
function PlainForm({ fallback, children }: { fallback: NonNullable<MarkdownResult["fallback"]>; children: ReactNode }) {
  const host = useRef<HTMLDivElement>(null);
  useCopiedWhole(host, fallback.whole);
  const cut = fallback.whole !== undefined;
  return (
    <div
      ref={host}
      data-testid="plain-form"
      data-fallback={fallback.reason}
      tabIndex={cut ? 0 : undefined}
      onKeyDown={cut ? selectAllHere : undefined}
    >
      {children}
    </div>
  );
}

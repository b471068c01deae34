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
import { BareBlock, CodeBlock } from "./CodeFrame";
import { DiagramBlock, DiagramEntry } from "./DiagramBlock";
import { DARK_SCHEME, entryName, prefersDark } from "./diagramDrawings";
import { ExternalLink } from "./markdownLinks";
import {
  codeKey,
  languageOf,
  MATH_ELEMENT,
  PLAIN_FORM_TEXT,
  TEXT_WINDOW_ELEMENT,
  trimCode,
  type HighlightedCode,
  type Rendered,
} from "./renderedTree";
import { TextLines } from "./TextLines";
import { typesetInto } from "./mathsOnScreen";
import { listenForCopies, selectAllHere, useCopiedWhole } from "./copying";
import "./markdown.css";

type Plugins = NonNullable<StreamdownProps["plugins"]>;
type MarkdownResult = Extract<Rendered, { kind: "markdown" }>;

const DefaultCode = defaultComponents.code as ComponentType<Record<string, unknown>>;

// The row's highlighted code, by `codeKey`; null while the worker still colours it.
const Highlights = createContext<Record<string, HighlightedCode> | null>({});

// A diagram is laid out by the diagram process (which also judges whether it is too large);
// code the worker highlighted is drawn from its lines' HTML, other code as written; inline code
// as Streamdown draws it.
function Code(props: Record<string, unknown>) {
  const highlights = useContext(Highlights);
  const block = "data-block" in props;
  const text = typeof props.children === "string" ? props.children : "";
  const language = languageOf(props.className);
  if (!block) return createElement(DefaultCode, props);
  if (props["data-frame"] === "none") return <BareBlock code={trimCode(text)} />;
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

// A long stretch of an entry's plain form, as a window over its lines.
function TextWindow(props: { "data-text"?: string }) {
  return (
    <div className={PLAIN_FORM_TEXT} data-testid="plain-text" data-windowed="">
      <TextLines text={props["data-text"] ?? ""} />
    </div>
  );
}

// A typeset formula, drawn from KaTeX's HTML (made in the worker, where KaTeX escapes the
// formula's text and is given no trust to make links or other elements), its source its text
// alternative. Put in now or in a coming frame (mathsOnScreen.ts): the element is the page's
// own, never React's to fill.
const MathBytes = createContext(0);
function TypesetMaths(props: { "data-html"?: string; "data-label"?: string }) {
  const host = useRef<HTMLSpanElement>(null);
  const bytes = useContext(MathBytes);
  const html = props["data-html"] ?? "";
  useLayoutEffect(() => (host.current ? typesetInto(host.current, html, bytes) : undefined), [html, bytes]);
  return <span ref={host} className="contents" role="math" aria-label={props["data-label"]} />;
}

const COMPONENTS = {
  a: ExternalLink,
  code: Code,
  [MATH_ELEMENT]: TypesetMaths,
  [TEXT_WINDOW_ELEMENT]: TextWindow,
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
        <MathBytes.Provider value={rendered.mathBytes ?? 0}>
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
        </MathBytes.Provider>
      </DiagramEntry.Provider>
    </Highlights.Provider>
  );
  return fallback ? <PlainForm fallback={fallback}>{drawn}</PlainForm> : drawn;
}

// An entry drawn as written, its code blocks in their frames (see plainForm.ts). Where a part of
// it is a window, select-all here selects it, and copying it whole copies the whole entry.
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

// Draws the render worker's tree of an entry with Streamdown's elements (code blocks with their
// copy button, tables, links through the system browser); diagrams come as images from the
// diagram process. Nothing is parsed again
// here: Streamdown is handed a one-character placeholder, and the worker's tree takes the
// placeholder's place before Streamdown builds its elements. Code comes highlighted from the
// worker. This module is its own chunk (see MarkdownContent).
import {
  createContext,
  createElement,
  useContext,
  useLayoutEffect,
  useMemo,
  useSyncExternalStore,
  type ComponentType,
  type CSSProperties,
} from "react";
import {
  CodeBlockContainer,
  CodeBlockCopyButton,
  CodeBlockHeader,
  Streamdown,
  defaultComponents,
  type StreamdownProps,
} from "streamdown";
import type { Root } from "hast";
import { DiagramBlock, DiagramSource } from "./DiagramBlock";
import { ExternalLink } from "./markdownLinks";
import { codeKey, languageOf, MATH_ELEMENT, trimCode, type HighlightedCode, type Rendered } from "./renderedTree";
import { listenForCopies } from "./PlainText";
import "./markdown.css";

type Plugins = NonNullable<StreamdownProps["plugins"]>;
type MarkdownResult = Extract<Rendered, { kind: "markdown" }>;

const DefaultCode = defaultComponents.code as ComponentType<Record<string, unknown>>;

// The row's highlighted code, by `codeKey`.
const Highlights = createContext<Record<string, HighlightedCode>>({});

// The classes of a code block's parts, as the chat's code blocks have them.
const ACTIONS_OUTER = "pointer-events-none absolute top-2 right-2 z-10 flex items-center";
const ACTIONS =
  "pointer-events-auto flex shrink-0 items-center gap-2 rounded-md border border-sidebar bg-sidebar/80 px-1.5 py-1 supports-[backdrop-filter]:bg-sidebar/70 supports-[backdrop-filter]:backdrop-blur";
const BODY = "overflow-y-auto overflow-x-auto rounded-md border border-border bg-background p-4 text-sm";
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

// A code block whose lines the worker highlighted: drawn from their HTML.
function HighlightedBlock({
  code,
  language,
  highlighted,
}: {
  code: string;
  language: string;
  highlighted: HighlightedCode;
}) {
  return (
    <CodeBlockContainer language={language} dir="ltr">
      <CodeBlockHeader language={language} />
      <div className={ACTIONS_OUTER}>
        <div className={ACTIONS} data-streamdown="code-block-actions">
          <CodeBlockCopyButton code={code} />
        </div>
      </div>
      <div className={BODY} data-language={language} data-streamdown="code-block-body" style={BODY_STYLE}>
        <pre className={PRE} style={preStyle(highlighted)}>
          <code dangerouslySetInnerHTML={{ __html: highlighted.html }} />
        </pre>
      </div>
    </CodeBlockContainer>
  );
}

// A diagram whose model is too large to lay out is shown as its source, others are laid out
// by the diagram process; code the worker highlighted is drawn from its HTML; the rest as
// Streamdown draws it.
function Code(props: Record<string, unknown>) {
  const highlights = useContext(Highlights);
  const block = "data-block" in props;
  const text = typeof props.children === "string" ? props.children : "";
  const language = languageOf(props.className);
  if (block && props["data-diagram"] === "source") return <DiagramSource code={text} />;
  if (block && language === "mermaid") return <Diagram code={text} />;
  const highlighted = block && language ? highlights[codeKey(language, text)] : undefined;
  if (highlighted) return <HighlightedBlock code={trimCode(text)} language={language} highlighted={highlighted} />;
  return createElement(DefaultCode, props);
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

// Diagrams are drawn in the window's colour scheme: the light theme's pale boxes and thin grey
// arrows vanish on the dark background.
const DARK = "(prefers-color-scheme: dark)";
const subscribeToScheme = (onChange: () => void) => {
  const query = window.matchMedia?.(DARK);
  query?.addEventListener("change", onChange);
  return () => query?.removeEventListener("change", onChange);
};
const prefersDark = () => window.matchMedia?.(DARK).matches ?? false;
const NO_LINK_DIALOG = { enabled: false };
const NO_PLUGINS: Plugins = {};

function Diagram({ code }: { code: string }) {
  const dark = useSyncExternalStore(subscribeToScheme, prefersDark, () => false);
  return <DiagramBlock code={code} dark={dark} />;
}

export default function MarkdownRenderer({ rendered, inverted }: { rendered: MarkdownResult; inverted: boolean }) {
  // Marks left out of the drawing are copied as written.
  useLayoutEffect(listenForCopies, []);
  const { tree, code } = rendered;
  const rehype = useMemo(() => {
    const useWorkerTree = () => (): Root => tree;
    return [useWorkerTree];
  }, [tree]);
  return (
    <Highlights.Provider value={code}>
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
    </Highlights.Provider>
  );
}

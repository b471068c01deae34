// Draws the render worker's tree of an entry with Streamdown's elements (code blocks with their
// copy button, tables, diagrams, links through the system browser). Nothing is parsed again
// here: Streamdown is handed a one-character placeholder, and the worker's tree takes the
// placeholder's place before Streamdown builds its elements. Code comes highlighted from the
// worker. This module is its own chunk (see MarkdownContent).
import { createElement, useLayoutEffect, useMemo, useSyncExternalStore, type ComponentType } from "react";
import {
  CodeBlock,
  CodeBlockCopyButton,
  Streamdown,
  defaultComponents,
  type CodeHighlighterPlugin,
  type HighlightResult,
  type StreamdownProps,
} from "streamdown";
import type { Root } from "hast";
import { ExternalLink } from "./markdownLinks";
import { codeKey, type Rendered } from "./markdownPipeline";
import { CODE_THEMES } from "./codeThemes";
import { listenForCopies } from "./PlainText";
import "./markdown.css";

type Plugins = NonNullable<StreamdownProps["plugins"]>;
type MarkdownResult = Extract<Rendered, { kind: "markdown" }>;

const DefaultCode = defaultComponents.code as ComponentType<Record<string, unknown>>;

// A diagram whose model is too large to lay out is shown as its source, in a code block.
function Code(props: Record<string, unknown>) {
  if (props["data-diagram"] === "source" && "data-block" in props) {
    const source = typeof props.children === "string" ? props.children : "";
    return (
      <CodeBlock code={source} language="mermaid" data-diagram="source">
        <CodeBlockCopyButton />
      </CodeBlock>
    );
  }
  return createElement(DefaultCode, props);
}

const COMPONENTS = { a: ExternalLink, code: Code } as StreamdownProps["components"];
const CONTROLS = {
  table: { copy: true, download: false, fullscreen: false },
  code: { copy: true, download: false },
  mermaid: { copy: true, download: false, fullscreen: false, panZoom: false },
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
const MERMAID_LIGHT = { config: { theme: "default" } };
const MERMAID_DARK = { config: { theme: "dark" } };

// The highlighter the code blocks ask: it only hands out what the worker made.
function workerHighlights(tokens: Record<string, HighlightResult>): CodeHighlighterPlugin {
  return {
    name: "shiki",
    type: "code-highlighter",
    supportsLanguage: () => true,
    getSupportedLanguages: () => [],
    getThemes: () => [...CODE_THEMES],
    highlight: ({ code, language }) => tokens[codeKey(language, code)] ?? null,
  };
}

export default function MarkdownRenderer({
  rendered,
  inverted,
  mermaid,
}: {
  rendered: MarkdownResult;
  inverted: boolean;
  mermaid: Plugins["mermaid"];
}) {
  const dark = useSyncExternalStore(subscribeToScheme, prefersDark, () => false);
  // Marks left out of the drawing are copied as written.
  useLayoutEffect(listenForCopies, []);
  const { tree, tokens } = rendered;
  const { rehype, plugins } = useMemo(() => {
    const useWorkerTree = () => (): Root => tree;
    const plugins: Plugins = { code: workerHighlights(tokens) };
    if (mermaid) plugins.mermaid = mermaid;
    return { rehype: [useWorkerTree], plugins };
  }, [tree, tokens, mermaid]);
  return (
    <Streamdown
      className={`markdown-content break-words ${inverted ? "markdown-inverted" : ""}`}
      mode="static"
      parseMarkdownIntoBlocksFn={ONE_BLOCK}
      remarkPlugins={NO_REMARK_PLUGINS}
      rehypePlugins={rehype as StreamdownProps["rehypePlugins"]}
      plugins={plugins}
      mermaid={dark ? MERMAID_DARK : MERMAID_LIGHT}
      components={COMPONENTS}
      controls={CONTROLS}
      linkSafety={NO_LINK_DIALOG}
      lineNumbers={false}
    >
      {PLACEHOLDER}
    </Streamdown>
  );
}

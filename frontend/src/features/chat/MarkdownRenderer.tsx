// Streamdown with its code, math and Mermaid plug-ins. This module is its own chunk (see
// MarkdownContent); each plug-in is fetched the first time some text needs it.
import { useContext, useSyncExternalStore } from "react";
import { Streamdown } from "streamdown";
import { ExternalLink } from "./markdownLinks";
import { useMarkdownPlugins } from "./markdownPlugins";
import { MarkdownPreview } from "./MarkdownPreview";
import type { MarkdownContentProps } from "./markdownProps";
import { RenderPacerContext } from "./renderPacer";
import { snapshotKey } from "./renderSnapshots";
import { useDrawingMode } from "./useDrawingMode";
import "./markdown.css";

const COMPONENTS = { a: ExternalLink };
const CONTROLS = {
  table: { copy: true, download: false, fullscreen: false },
  code: { copy: true, download: false },
  mermaid: { copy: true, download: false, fullscreen: false, panZoom: false },
  image: false,
} as const;

// Diagrams are drawn in the window's colour scheme: the light theme's pale boxes and thin grey
// arrows vanish on the dark background.
const DARK = "(prefers-color-scheme: dark)";
const subscribeToScheme = (onChange: () => void) => {
  const query = window.matchMedia?.(DARK);
  query?.addEventListener("change", onChange);
  return () => query?.removeEventListener("change", onChange);
};
const prefersDark = () => window.matchMedia?.(DARK).matches ?? false;
// Props are kept identical between renders so that Streamdown (a memoised component) skips
// the chat rows a scroll re-renders.
const NO_LINK_DIALOG = { enabled: false };
const MERMAID_LIGHT = { config: { theme: "default" } };
const MERMAID_DARK = { config: { theme: "dark" } };
const HIDDEN = { display: "none" } as const;

export default function MarkdownRenderer({ content, inverted = false, paced = false }: MarkdownContentProps) {
  const pacer = useContext(RenderPacerContext);
  const dark = useSyncExternalStore(subscribeToScheme, prefersDark, () => false);
  const { needed, plugins } = useMarkdownPlugins(content, pacer);
  const drawingKey = snapshotKey(content, inverted, dark);
  const { mode, html, host, onSnapshotClick } = useDrawingMode({ content, drawingKey, needed, paced, pacer });

  // Each way of drawing has its own element: React never turns kept HTML into its own.
  const full = mode === "live" || mode === "swap";
  return (
    <>
      {html !== undefined && (
        <div key="snapshot" className="contents" dangerouslySetInnerHTML={{ __html: html }} onClick={onSnapshotClick} />
      )}
      {!full && html === undefined && (
        <div key="preview" className="contents">
          <MarkdownPreview content={content} inverted={inverted} />
        </div>
      )}
      {full && (
        <div key="live" ref={host} className="contents" style={html !== undefined ? HIDDEN : undefined}>
          <Streamdown
            className={`markdown-content break-words ${inverted ? "markdown-inverted" : ""}`}
            plugins={plugins}
            mermaid={dark ? MERMAID_DARK : MERMAID_LIGHT}
            components={COMPONENTS}
            controls={CONTROLS}
            linkSafety={NO_LINK_DIALOG}
            lineNumbers={false}
          >
            {content}
          </Streamdown>
        </div>
      )}
    </>
  );
}

// Streamdown with its code, math and Mermaid plug-ins. This module is its own chunk (see
// MarkdownContent); each plug-in is fetched the first time some text needs it.
import { useEffect, useMemo, useState, useSyncExternalStore, type AnchorHTMLAttributes, type MouseEvent } from "react";
import { Streamdown, type StreamdownProps } from "streamdown";
import { openUrl } from "../../lib/openUrl";
import type { MarkdownContentProps } from "./MarkdownContent";
import "./markdown.css";

type Plugins = NonNullable<StreamdownProps["plugins"]>;
type PluginName = "code" | "math" | "mermaid";

const loaded: Plugins = {};
const pending = new Map<PluginName, Promise<void>>();

const FENCE = /(^|\n) {0,3}(`{3,}|~{3,})/;
const MERMAID_FENCE = /(^|\n) {0,3}(`{3,}|~{3,})\s*mermaid/i;
const DISPLAY_MATH = /\$\$/;

export function pluginsNeeded(content: string): PluginName[] {
  const out: PluginName[] = [];
  if (FENCE.test(content)) out.push("code");
  if (DISPLAY_MATH.test(content)) out.push("math");
  if (MERMAID_FENCE.test(content)) out.push("mermaid");
  return out;
}

function load(name: PluginName): Promise<void> {
  let promise = pending.get(name);
  if (!promise) {
    switch (name) {
      case "code":
        promise = import("@streamdown/code").then((m) => void (loaded.code = m.code));
        break;
      case "math":
        // KaTeX's style sheet and fonts come with the program, never from the network.
        promise = Promise.all([import("@streamdown/math"), import("katex/dist/katex.min.css")]).then(
          ([m]) => void (loaded.math = m.math),
        );
        break;
      case "mermaid":
        promise = import("@streamdown/mermaid").then((m) => void (loaded.mermaid = m.mermaid));
        break;
    }
    promise = promise.catch((error: unknown) => {
      pending.delete(name);
      console.error(`Failed to load the Markdown ${name} plug-in:`, error);
    });
    pending.set(name, promise);
  }
  return promise;
}

// Links never navigate the window: they open in the system browser.
function ExternalLink({
  href,
  children,
  node: _node,
  ...rest
}: AnchorHTMLAttributes<HTMLAnchorElement> & { node?: unknown }) {
  const open = (event: MouseEvent) => {
    event.preventDefault();
    if (href) openUrl(href).catch((error: unknown) => console.error("Failed to open link:", error));
  };
  return (
    <a {...rest} href={href} onClick={open} className="link link-hover underline" rel="noreferrer">
      {children}
    </a>
  );
}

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

export default function MarkdownRenderer({ content, inverted = false }: MarkdownContentProps) {
  const needed = pluginsNeeded(content);
  const key = needed.join(",");
  const [, setLoadedCount] = useState(0);
  useEffect(() => {
    let live = true;
    for (const name of key ? (key.split(",") as PluginName[]) : []) {
      if (loaded[name]) continue;
      load(name).then(() => live && setLoadedCount((n) => n + 1));
    }
    return () => {
      live = false;
    };
  }, [key]);
  const dark = useSyncExternalStore(subscribeToScheme, prefersDark, () => false);
  const available = needed.filter((n) => loaded[n]).join(",");
  const plugins = useMemo<Plugins>(() => {
    const out: Plugins = {};
    for (const name of available ? (available.split(",") as PluginName[]) : [])
      Object.assign(out, { [name]: loaded[name] });
    return out;
  }, [available]);

  return (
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
  );
}

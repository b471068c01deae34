// Streamdown with its code, math and Mermaid plug-ins. This module is its own chunk (see
// MarkdownContent); each plug-in is fetched the first time some text needs it.
import {
  startTransition,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type AnchorHTMLAttributes,
  type MouseEvent,
} from "react";
import { Streamdown, type StreamdownProps } from "streamdown";
import { openUrl } from "../../lib/openUrl";
import type { MarkdownContentProps } from "./MarkdownContent";
import { MarkdownPreview } from "./MarkdownPreview";
import { RenderPacerContext, pacedHighlighter, type RenderPacer } from "./renderPacer";
import { snapshotKey, snapshots } from "./renderSnapshots";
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
function openLink(href: string | undefined) {
  if (href) openUrl(href).catch((error: unknown) => console.error("Failed to open link:", error));
}

function ExternalLink({
  href,
  children,
  node: _node,
  ...rest
}: AnchorHTMLAttributes<HTMLAnchorElement> & { node?: unknown }) {
  const open = (event: MouseEvent) => {
    event.preventDefault();
    openLink(href);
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

// The highlighter a chat list's rows share: one per list, made when the plug-in is there.
const pacedCode = new WeakMap<RenderPacer, NonNullable<Plugins["code"]>>();
function codeFor(pacer: RenderPacer | null): Plugins["code"] {
  if (!pacer || !loaded.code) return loaded.code;
  let code = pacedCode.get(pacer);
  if (!code) pacedCode.set(pacer, (code = pacedHighlighter(loaded.code, pacer)));
  return code;
}

// Elements whose text HTML writes out unescaped: read back, they may not give the same
// elements. Sanitised chat text has none; a drawing with one is not kept.
const RAW_TEXT = "style, script, noscript, iframe, noembed, noframes, xmp, plaintext";

// A drawing may be kept once it is final: every plug-in it needs was there, its code is
// highlighted, and it has no diagram (drawn later, and interactive).
function isFinal(host: HTMLElement, needed: PluginName[]): boolean {
  if (needed.includes("mermaid") || needed.some((n) => !loaded[n])) return false;
  if (host.querySelector(RAW_TEXT)) return false;
  for (const pre of host.querySelectorAll<HTMLElement>("[data-streamdown=code-block-body] pre"))
    if (pre.style.getPropertyValue("--sdm-fg") === "inherit") return false;
  return true;
}

// How a row is drawn: in full ("live"), from the kept drawing of an earlier full rendering
// ("snapshot"), or cheaply while the list scrolls ("preview"). The last two become "live"
// once the list rests; a kept drawing stays in view ("swap") until the full rendering
// hidden behind it has its code highlighted, so the row never shows its code uncoloured.
type Mode = "live" | "snapshot" | "preview" | "swap";
const HIDDEN = { display: "none" } as const;
// A full rendering that never becomes final (a highlight that failed) is shown after this.
const SWAP_LIMIT_MS = 3000;

// A click in a kept drawing: links still open in the system browser; any other control
// brings the row to life at once, for the next click.
function clickInSnapshot(event: MouseEvent, goLive: () => void) {
  const target = event.target as Element;
  const link = target.closest("a");
  if (link) {
    event.preventDefault();
    openLink(link.getAttribute("href") ?? undefined);
  } else if (target.closest("button")) {
    goLive();
  }
}

export default function MarkdownRenderer({ content, inverted = false, paced = false }: MarkdownContentProps) {
  const pacer = useContext(RenderPacerContext);
  const dark = useSyncExternalStore(subscribeToScheme, prefersDark, () => false);
  const key = snapshotKey(content, inverted, dark);
  const [mode, setMode] = useState<Mode>(() => {
    if (!paced || !pacer) return "live";
    if (snapshots.get(key) !== undefined) return "snapshot";
    return pacer.scrolling ? "preview" : "live";
  });
  useEffect(() => {
    if (mode === "live" || mode === "swap" || !pacer) return;
    const next = mode === "snapshot" ? "swap" : "live";
    return pacer.defer(() => startTransition(() => setMode(next)));
  }, [mode, pacer]);

  const needed = pluginsNeeded(content);
  const neededKey = needed.join(",");
  const [, setLoadedCount] = useState(0);
  useEffect(() => {
    let live = true;
    for (const name of neededKey ? (neededKey.split(",") as PluginName[]) : []) {
      if (loaded[name]) continue;
      load(name).then(() => live && setLoadedCount((n) => n + 1));
    }
    return () => {
      live = false;
    };
  }, [neededKey]);
  const available = needed.filter((n) => loaded[n]).join(",");
  const plugins = useMemo<Plugins>(() => {
    const out: Plugins = {};
    for (const name of available ? (available.split(",") as PluginName[]) : [])
      Object.assign(out, { [name]: name === "code" ? codeFor(pacer) : loaded[name] });
    return out;
  }, [available, pacer]);

  // The full drawing is kept when the row leaves the list, as it was last shown.
  const host = useRef<HTMLDivElement>(null);
  const latest = useRef<{ key: string; needed: PluginName[]; element: HTMLDivElement | null }>({
    key,
    needed,
    element: null,
  });
  useLayoutEffect(() => {
    latest.current = { key, needed, element: paced && mode === "live" ? host.current : null };
  });
  useEffect(
    () => () => {
      const last = latest.current;
      if (last.element && isFinal(last.element, last.needed)) snapshots.set(last.key, last.element.innerHTML);
    },
    [],
  );

  useEffect(() => {
    const element = host.current;
    if (mode !== "swap" || !element) return;
    const needed = pluginsNeeded(content);
    const check = () => {
      if (isFinal(element, needed)) setMode("live");
    };
    const observer = new MutationObserver(check);
    observer.observe(element, { subtree: true, childList: true, attributes: true });
    const first = setTimeout(check, 0);
    const limit = setTimeout(() => setMode("live"), SWAP_LIMIT_MS);
    return () => {
      observer.disconnect();
      clearTimeout(first);
      clearTimeout(limit);
    };
  }, [mode, content]);

  // Each way of drawing has its own element: React never turns kept HTML into its own.
  const html = mode === "snapshot" || mode === "swap" ? snapshots.get(key) : undefined;
  const full = mode === "live" || mode === "swap";
  return (
    <>
      {html !== undefined && (
        <div
          key="snapshot"
          className="contents"
          dangerouslySetInnerHTML={{ __html: html }}
          onClick={(event) => clickInSnapshot(event, () => setMode("live"))}
        />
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

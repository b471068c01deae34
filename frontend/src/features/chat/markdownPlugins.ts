// Streamdown's code, math and Mermaid plug-ins, each fetched the first time some text needs it.
import { startTransition, useEffect, useMemo, useState } from "react";
import type { StreamdownProps } from "streamdown";
import { pacedHighlighter, type RenderPacer } from "./renderPacer";

export type Plugins = NonNullable<StreamdownProps["plugins"]>;
export type PluginName = "code" | "math" | "mermaid";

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

export function pluginLoaded(name: PluginName): boolean {
  return Boolean(loaded[name]);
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
        promise = Promise.all([import("./mathPlugin"), import("katex/dist/katex.min.css")]).then(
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

// The highlighter a chat list's rows share: one per list, made when the plug-in is there.
const pacedCode = new WeakMap<RenderPacer, NonNullable<Plugins["code"]>>();
function codeFor(pacer: RenderPacer | null): Plugins["code"] {
  if (!pacer || !loaded.code) return loaded.code;
  let code = pacedCode.get(pacer);
  if (!code) pacedCode.set(pacer, (code = pacedHighlighter(loaded.code, pacer)));
  return code;
}

// The plug-ins a text needs, and those of them already loaded for Streamdown; the text is
// drawn again as each one arrives.
export function useMarkdownPlugins(content: string, pacer: RenderPacer | null) {
  const needed = pluginsNeeded(content);
  const neededKey = needed.join(",");
  const [, setLoadedCount] = useState(0);
  useEffect(() => {
    let live = true;
    for (const name of neededKey ? (neededKey.split(",") as PluginName[]) : []) {
      if (loaded[name]) continue;
      // Drawing again with the plug-in is as costly as the first drawing: a transition.
      load(name).then(() => live && startTransition(() => setLoadedCount((n) => n + 1)));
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
  return { needed, plugins };
}

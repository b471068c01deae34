// The code highlighter and the diagram parser as the render worker uses them. Both are loaded
// the first time an entry needs them; loading is not part of a piece's time.
import type { HighlightResult } from "streamdown";
import { CODE_THEMES } from "./codeThemes";
import type { DiagramModel, Highlighter } from "./markdownPipeline";
import { DIAGRAM_MAX_MODEL } from "./renderBudget";

type Shiki = typeof import("shiki");
type ShikiHighlighter = Awaited<ReturnType<Shiki["createHighlighter"]>>;
let shiki: Promise<{ module: Shiki; highlighter: ShikiHighlighter; aliases: Map<string, string> }> | null = null;

function loadShiki() {
  shiki ??= Promise.all([import("shiki"), import("shiki/engine/javascript")]).then(async ([module, engine]) => {
    const highlighter = await module.createHighlighter({
      themes: [...CODE_THEMES],
      langs: [],
      engine: engine.createJavaScriptRegexEngine({ forgiving: true }),
    });
    const aliases = new Map<string, string>();
    for (const info of module.bundledLanguagesInfo) {
      aliases.set(info.id, info.id);
      for (const alias of info.aliases ?? []) aliases.set(alias, info.id);
    }
    return { module, highlighter, aliases };
  });
  return shiki;
}

// A highlighter for a block's language; none for a language the highlighter does not know.
export async function highlighterFor(language: string): Promise<Highlighter | null> {
  const { highlighter, aliases } = await loadShiki();
  const id = aliases.get(language.trim().toLowerCase());
  if (!id) return null;
  const fresh = !highlighter.getLoadedLanguages().includes(id);
  if (fresh) await highlighter.loadLanguage(id as never);
  return {
    fresh,
    tokens: (code: string): HighlightResult =>
      highlighter.codeToTokens(code, {
        lang: id as never,
        themes: { light: CODE_THEMES[0], dark: CODE_THEMES[1] },
      }) as HighlightResult,
  };
}

// The size of a parsed diagram: the entries of every collection its model hands out (nodes,
// edges, rows, tasks, messages...), and of the collections they hold, a few levels down. The
// model's getters are what the renderer calls too: one that takes long (a timeline of millions
// of days) takes long here, where the piece's time limit ends it.
export function modelSize(db: object, limit: number): number {
  let size = 0;
  const seen = new Set<unknown>();
  const walk = (value: unknown, depth: number) => {
    if (size > limit || depth > 3 || value === null || typeof value !== "object" || seen.has(value)) return;
    seen.add(value);
    if (Array.isArray(value)) {
      size += value.length;
      for (const item of value.slice(0, limit)) walk(item, depth + 1);
    } else if (value instanceof Map || value instanceof Set) {
      size += value.size;
      for (const item of [...value.values()].slice(0, limit)) walk(item, depth + 1);
    } else {
      for (const item of Object.values(value).slice(0, limit)) walk(item, depth + 1);
    }
  };
  const record = db as Record<string, unknown>;
  // Models are class instances as often as records: their getters sit on the prototype.
  const names = new Set<string>();
  for (let o: object | null = db; o && o !== Object.prototype; o = Object.getPrototypeOf(o))
    for (const name of Object.getOwnPropertyNames(o)) names.add(name);
  for (const name of names) {
    const getter = record[name];
    if (!/^get[A-Z]/.test(name) || typeof getter !== "function" || getter.length > 0) continue;
    if (/Config|Acc|Title|Direction|Theme|Styles?$/.test(name)) continue;
    try {
      walk((getter as () => unknown).call(db), 0);
    } catch {
      // A getter that needs arguments after all tells nothing.
    }
    if (size > limit) break;
  }
  return size;
}

export async function loadDiagramModel(): Promise<DiagramModel | null> {
  try {
    // The sanitiser Mermaid calls while it parses needs a document, which a worker has not. What
    // the parser makes here is only counted, never drawn (the window draws with its own
    // sanitiser), so its text passes as it is.
    const { default: purify } = await import("dompurify");
    if (typeof purify.addHook !== "function") {
      const none = () => {};
      Object.assign(purify, {
        addHook: none,
        removeHook: none,
        removeHooks: none,
        removeAllHooks: none,
        sanitize: (text: unknown) => String(text),
      });
    }
    const { default: mermaid } = await import("mermaid");
    mermaid.initialize({ startOnLoad: false, securityLevel: "strict", suppressErrorRendering: true });
    return async (source: string) => {
      await mermaid.parse(source);
      const diagram = await mermaid.mermaidAPI.getDiagramFromText(source);
      return modelSize(diagram.db as object, DIAGRAM_MAX_MODEL);
    };
  } catch (error) {
    console.error("The diagram parser could not be loaded:", error);
    return null;
  }
}

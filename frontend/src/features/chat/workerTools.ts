// The code highlighter as the render worker uses it, loaded the first time an entry needs it;
// loading is not part of a piece's time.
import type { HighlightResult } from "streamdown";
import { CODE_THEMES } from "./codeThemes";
import type { GrammarState, Highlighter } from "./markdownPipeline";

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
    tokens: (code: string, state?: GrammarState) =>
      highlighter.codeToTokens(code, {
        lang: id as never,
        themes: { light: CODE_THEMES[0], dark: CODE_THEMES[1] },
        grammarState: state as never,
      }) as HighlightResult & { grammarState?: GrammarState },
  };
}

// Highlighted code as the chat's code blocks draw it, made in the render worker as one HTML
// text per block.
import type { HighlightResult } from "streamdown";
import { TOKEN_CLASS_PREFIX, TOKEN_STYLE_NAMES, type HighlightedCode } from "./renderedTree";

const escapeHtml = (text: string) =>
  text.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]!);

// The classes the chat's code blocks give a token that a class of its own cannot stand for:
// its colour, and its background if it has one.
const TOKEN = "text-[var(--sdm-c,inherit)] dark:text-[var(--shiki-dark,var(--sdm-c,inherit))]";
const TOKEN_BG = " bg-[var(--sdm-tbg)] dark:bg-[var(--shiki-dark-bg,var(--sdm-tbg))]";

// The styles a token class stands for, and the values it may hold: the themes' colours and
// font styles. A token with anything else keeps its style on its element.
const CLASS_STYLES = new Set<string>(TOKEN_STYLE_NAMES);
const CLASS_VALUE = /^[#\w .%-]+$/;

// A short, stable name for a token style (FNV-1a).
function tokenClass(style: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < style.length; i++) hash = Math.imul(hash ^ style.charCodeAt(i), 0x01000193);
  return `${TOKEN_CLASS_PREFIX}${(hash >>> 0).toString(36)}`;
}

// The theme's own colours for text, light and dark: Shiki gives them as one style text
// ("#24292e;--shiki-dark:#e1e4e8"). Text of these colours needs no element of its own.
function baseStyle(fg: string | undefined): string | null {
  const [light, ...rest] = (fg ?? "").split(";");
  if (!light) return null;
  const style: [string, string][] = [["color", light.trim()]];
  for (const part of rest) {
    const at = part.indexOf(":");
    if (at > 0) style.push([part.slice(0, at).trim(), part.slice(at + 1).trim()]);
  }
  return styleKey(style);
}

const styleKey = (style: [string, string][]) =>
  style
    .map(([name, value]) => `${name}:${name.startsWith("--") || name === "color" ? value.toLowerCase() : value}`)
    .join(";");

const BLANK = /^\s*$/;

// Highlighted lines as the chat's code blocks draw them, made here as one HTML text: the page
// then builds a block's thousands of token elements in one step of the engine's own parser
// instead of one component each. Each element costs the window's layout far more than its
// text: a 600-line file of 3,900 token elements (and one more for each line) took 240 ms to
// lay out and draw, the same as text alone 37 ms (load 11, the real window). So an element is
// made only where a colour changes: a token's colours are a class, with neighbours of the same
// colours in one element; text in the theme's own colours is the block's text, blank text
// joins the element before it (its colour is never seen), and lines are one text, not an
// element each. (An element with a style of its own shares no style with its neighbours,
// which made the 150-line block of a list item 590 KB of HTML, 280-350 ms of the window's time.)
export function highlightedHtml(result: HighlightResult): HighlightedCode {
  let count = 0;
  const classes: Record<string, string> = {};
  const base = baseStyle(result.fg);
  const baseClass = base ? tokenClass(base) : undefined;
  if (base && baseClass) classes[baseClass] = base;
  const parts: string[] = [];
  // The element open (its start tag, "" for the block's own text) and the text it holds.
  let open = "";
  let text = "";
  const close = () => {
    if (text) parts.push(open ? `${open}${escapeHtml(text)}</span>` : escapeHtml(text));
    text = "";
  };
  result.tokens.forEach((line, index) => {
    if (index > 0) text += "\n";
    for (const token of line) {
      const style: [string, string][] = [];
      let background = Boolean(token.bgColor);
      if (token.color) style.push(["color", token.color]);
      if (token.bgColor) style.push(["background-color", token.bgColor]);
      for (const [name, value] of Object.entries(token.htmlStyle ?? {})) {
        if (name === "background-color") background = true;
        if (name !== "color" || !token.color) style.push([name, String(value)]);
      }
      const key = styleKey(style);
      // Blank text shows no colour, only a background or a line under it.
      if (BLANK.test(token.content) && !background && !key.includes("text-decoration")) {
        text += token.content;
        continue;
      }
      const classed = !background && style.every(([name, value]) => CLASS_STYLES.has(name) && CLASS_VALUE.test(value));
      let start: string;
      if (key === base || style.length === 0) start = "";
      else if (classed) {
        const name = tokenClass(key);
        classes[name] = key;
        start = `<span class="${name}">`;
      } else {
        const inline = style.map(([name, value]) =>
          name === "color"
            ? `--sdm-c:${value}`
            : name === "background-color"
              ? `--sdm-tbg:${value}`
              : `${name}:${value}`,
        );
        start = `<span class="${TOKEN}${background ? TOKEN_BG : ""}" style="${escapeHtml(inline.join(";"))}">`;
      }
      if (start !== open || (start && !classed)) {
        close();
        open = start;
        if (start) count++;
      }
      text += token.content;
    }
  });
  close();
  return {
    bg: result.bg,
    fg: result.fg,
    rootStyle: typeof result.rootStyle === "string" ? result.rootStyle : undefined,
    html: parts.join(""),
    tokens: count,
    classes,
    base: baseClass,
  };
}

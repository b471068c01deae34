// Highlighted code as the chat's code blocks draw it, made in the render worker: one HTML text
// per line, kept together in one string with where each line ends. The page builds elements
// only for the lines in view (see CodeLines.tsx), so a file of any length costs the window
// what its box shows; one string and one array of numbers cross from the worker to the page
// far faster than an array of a line each.
import type { HighlightResult } from "streamdown";
import { TOKEN_CLASS_PREFIX, TOKEN_STYLE_NAMES, type HighlightedCode } from "./renderedTree";

export const escapeHtml = (text: string) =>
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

// A block's colours made a part at a time (a long file is coloured in parts, each part's
// grammar carried on from the one before). An element is made only where a colour changes:
// each element costs the window's layout far more than its text (a 600-line file drawn with
// 3,900 token elements took 240 ms to lay out and draw, as text alone 37 ms: load 11, the real
// window). A token's colours are a class, with neighbours of the same colours in one element;
// text in the theme's own colours is the line's text; blank text joins the element before it
// (its colour is never seen). Each line's elements are closed at its end, so a line is drawn
// alone.
export class LineColours {
  private readonly parts: string[] = [];
  private readonly ends: number[] = [];
  private length = 0;
  private base: string | null | undefined;
  private readonly colours: Omit<HighlightedCode, "html" | "ends"> = { classes: {} };

  // Bytes of HTML made so far.
  get bytes(): number {
    return this.length;
  }

  get lines(): number {
    return this.ends.length;
  }

  add(result: HighlightResult): void {
    if (this.base === undefined) {
      this.base = baseStyle(result.fg);
      const baseClass = this.base ? tokenClass(this.base) : undefined;
      if (this.base && baseClass) this.colours.classes[baseClass] = this.base;
      Object.assign(this.colours, {
        bg: result.bg,
        fg: result.fg,
        rootStyle: typeof result.rootStyle === "string" ? result.rootStyle : undefined,
        base: baseClass,
      });
    }
    for (const line of result.tokens) {
      const html = this.line(line);
      // Each line is followed by a line break, which no line's HTML holds.
      this.parts.push(html, "\n");
      this.length += html.length + 1;
      this.ends.push(this.length - 1);
    }
  }

  private line(tokens: HighlightResult["tokens"][number]): string {
    const parts: string[] = [];
    let open = "";
    let text = "";
    const close = () => {
      if (text) parts.push(open ? `${open}${escapeHtml(text)}</span>` : escapeHtml(text));
      text = "";
    };
    for (const token of tokens) {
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
      if (key === this.base || style.length === 0) start = "";
      else if (classed) {
        const name = tokenClass(key);
        this.colours.classes[name] = key;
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
      }
      text += token.content;
    }
    close();
    return parts.join("");
  }

  done(): HighlightedCode {
    return { ...this.colours, html: this.parts.join(""), ends: Uint32Array.from(this.ends) };
  }
}

// A whole block's colours at once.
export function highlightedHtml(result: HighlightResult): HighlightedCode {
  const colours = new LineColours();
  colours.add(result);
  return colours.done();
}

// The HTML of one coloured line, or undefined past the lines coloured.
export function lineHtml(code: HighlightedCode, line: number): string | undefined {
  if (line >= code.ends.length) return undefined;
  return code.html.slice(line === 0 ? 0 : code.ends[line - 1] + 1, code.ends[line]);
}

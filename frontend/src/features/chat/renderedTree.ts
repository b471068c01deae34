// What the render worker hands the page, and the few rules both sides read it by. Kept apart
// from the worker's pipeline so that the page's drawing loads none of the parser, KaTeX or the
// highlighter.
import type { Root } from "hast";

export type Work = "parse" | `math:${number}` | `code:${number}`;
// A piece of work, or the loading of what it needs (timed apart, and far more generously).
export type Piece = Work | `load:${Work}`;

export type Rendered =
  | {
      kind: "markdown";
      tree: Root;
      // Highlighted code by `codeKey`: the colours of the block and its lines as HTML.
      code: Record<string, HighlightedCode>;
      // Nodes and characters of text the page will draw.
      nodes: number;
      text: number;
      // Whether the page needs the maths style sheet, and the bytes of its formulas' HTML.
      maths: boolean;
      mathBytes?: number;
      // Set on the entry as it is drawn before its code is coloured: the colours follow.
      colouring?: true;
      // Set where the entry is drawn in its plain form (see plainForm.ts): the bound it
      // crossed, and its text as written where a part of it is drawn as a window.
      fallback?: { reason: string; whole?: string };
    }
  | { kind: "plain"; reason: string };

export interface HighlightedCode {
  bg?: string;
  fg?: string;
  rootStyle?: string;
  // The HTML of the block's coloured lines, each followed by a line break, and where each line
  // ends in it. Lines past the last coloured one (the entry's room for colours spent) are drawn
  // as written.
  html: string;
  ends: Uint32Array;
  // The token classes the HTML uses, each with the style it stands for ("name:value;...").
  classes: Record<string, string>;
  // The class of the block's own colours, which its text outside any element has.
  base?: string;
}

// The styles a token class may stand for: the light theme's, and the dark theme's under
// Shiki's "--shiki-dark" names.
export const TOKEN_STYLE_NAMES = [
  "color",
  "font-style",
  "font-weight",
  "text-decoration",
  "--shiki-dark",
  "--shiki-dark-font-style",
  "--shiki-dark-font-weight",
  "--shiki-dark-text-decoration",
] as const;
export const TOKEN_CLASS_PREFIX = "lv-t";

// A formula typeset by KaTeX, drawn from its HTML (an element of this name in the tree).
export const MATH_ELEMENT = "lv-math";

// The class of an entry's plain form's prose, drawn as written.
export const PLAIN_FORM_TEXT = "whitespace-pre-wrap break-words";
// A long text drawn as a window over its lines (its text in the element's `dataText`).
export const TEXT_WINDOW_ELEMENT = "lv-text-window";

// Code as the chat's code blocks read it: without the line breaks at its end.
export const trimCode = (code: string) => code.replace(/\n+$/, "");
export const codeKey = (language: string, code: string) => `${language}\n${trimCode(code)}`;

// A code element's language, from its classes (a list in the tree, a text in a component's props).
// A fence's first word is a language only as long as one: anything longer is no language, and
// is not carried to the page (a block's header, its attributes).
const MAX_LANGUAGE = 40;
export const languageOf = (className: unknown) => {
  const language =
    /(?:^|\s)language-(\S+)/.exec(Array.isArray(className) ? className.join(" ") : String(className ?? ""))?.[1] ?? "";
  return language.length <= MAX_LANGUAGE ? language : "";
};

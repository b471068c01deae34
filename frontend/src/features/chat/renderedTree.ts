// What the render worker hands the page, and the few rules both sides read it by. Kept apart
// from the worker's pipeline so that the page's drawing loads none of the parser, KaTeX or the
// highlighter.
import type { Root } from "hast";

export type Work = "parse" | `math:${number}` | `code:${number}` | `diagram:${number}`;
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
      // Whether the page needs the maths style sheet.
      maths: boolean;
      // Set on the entry as it is drawn before its code is coloured: the colours follow.
      colouring?: true;
      // Set where the entry is drawn in its plain form (see plainForm.ts): the bound it
      // crossed, and its text as written where only its beginning is drawn.
      fallback?: { reason: string; whole?: string };
    }
  | { kind: "plain"; reason: string };

export interface HighlightedCode {
  bg?: string;
  fg?: string;
  rootStyle?: string;
  html: string;
  tokens: number;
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

// The classes of an entry's plain form: its prose as written, and the note after its drawn part.
export const PLAIN_FORM_TEXT = "whitespace-pre-wrap break-words";
export const PLAIN_FORM_NOTE = "block mt-2 text-xs italic opacity-70";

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

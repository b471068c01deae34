// How the diagram process's page sets its diagram library up. Strict security: no links,
// scripts or HTML from a diagram's text, and errors answered, not drawn. A diagram's own
// configuration (an `%%{init}%%` directive or its front matter) may set none of the keys
// listed as secure: besides the library's own, every key of style (CSS, theme, its
// variables, fonts, the hand-drawn look), so a diagram is drawn in the chat's style and its
// style costs nothing more than the chat's.
import type { MermaidConfig } from "mermaid";

// The library's own secure keys, which a list given here replaces.
const LIBRARY_SECURE = ["secure", "securityLevel", "startOnLoad", "maxTextSize", "suppressErrorRendering", "maxEdges"];
export const STYLE_KEYS = [
  "theme",
  "themeVariables",
  "themeCSS",
  "darkMode",
  "fontFamily",
  "altFontFamily",
  "fontSize",
  "look",
  "handDrawnSeed",
];

export const DIAGRAM_SETTINGS: MermaidConfig = {
  startOnLoad: false,
  securityLevel: "strict",
  fontFamily: "monospace",
  suppressErrorRendering: true,
  secure: [...LIBRARY_SECURE, ...STYLE_KEYS],
};

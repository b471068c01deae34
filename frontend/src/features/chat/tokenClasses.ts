// The rules of the code tokens' classes, in one style sheet of the page: a rule is added the
// first time a class is drawn, and kept (there are as many as the two themes have colours).
import { TOKEN_CLASS_PREFIX } from "./renderedTree";

const DARK_NAME = "--shiki-dark";
const known = new Set<string>();
let sheet: CSSStyleSheet | null = null;

function rules(name: string, style: string): string[] {
  const light: string[] = [];
  const dark: string[] = [];
  for (const part of style.split(";")) {
    const at = part.indexOf(":");
    const property = part.slice(0, at);
    const value = part.slice(at + 1);
    if (property === DARK_NAME) dark.push(`color:${value}`);
    else if (property.startsWith(`${DARK_NAME}-`)) dark.push(`${property.slice(DARK_NAME.length + 1)}:${value}`);
    else light.push(`${property}:${value}`);
  }
  const out = [`.${name}{${light.join(";")}}`];
  if (dark.length) out.push(`@media (prefers-color-scheme: dark){.${name}{${dark.join(";")}}}`);
  return out;
}

export function addTokenClasses(classes: Record<string, string>): void {
  for (const [name, style] of Object.entries(classes)) {
    if (known.has(name) || !name.startsWith(TOKEN_CLASS_PREFIX)) continue;
    known.add(name);
    if (!sheet) {
      const element = document.createElement("style");
      element.dataset.tokenClasses = "";
      document.head.append(element);
      sheet = element.sheet;
    }
    for (const rule of rules(name, style)) sheet?.insertRule(rule, sheet.cssRules.length);
  }
}

// Read-only settings the program hands to its pages with the page API (`window.__lumivane.config`,
// a frozen object). Pages never write configuration; a page opened outside the program, or a
// shell that sends no value, gets the defaults below.

export interface PageConfig {
  // The public tool library's base address, ending in "/": the catalogue is base + "catalog.json".
  readonly libraryBaseUrl: string;
  // Where Claude Code's shell install script is published (the manual install command).
  readonly claudeInstallBaseUrl: string;
  // The maker's web site: the settings page's help center, terms of use and privacy policy.
  readonly websiteBaseUrl: string;
  // Claude Code's documentation site: the set-up guide for using one's own key.
  readonly claudeDocsBaseUrl: string;
  // The chat's render worker's time limits where the tests set them, each alone; the chat keeps
  // its own for the others.
  readonly renderTimes: Readonly<{ pieceMs?: number; entryMs?: number; loadMs?: number }>;
}

export const DEFAULT_PAGE_CONFIG: PageConfig = Object.freeze({
  libraryBaseUrl: "https://cdn.jsdelivr.net/gh/lumivane-tools/public-tool-library@latest/",
  claudeInstallBaseUrl: "https://claude.ai",
  websiteBaseUrl: "https://lumivane.example",
  claudeDocsBaseUrl: "https://docs.anthropic.com",
  renderTimes: Object.freeze({}),
});

function text(value: unknown, fallback: string): string {
  return typeof value === "string" && value.length > 0 ? value : fallback;
}

const TIMES = ["pieceMs", "entryMs", "loadMs"] as const;

function times(value: unknown): PageConfig["renderTimes"] {
  const given = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  const out: Partial<Record<(typeof TIMES)[number], number>> = {};
  for (const name of TIMES) {
    const ms = given[name];
    if (typeof ms === "number" && Number.isFinite(ms) && ms > 0) out[name] = ms;
  }
  return out;
}

export function pageConfig(): PageConfig {
  const given = (typeof window === "undefined" ? undefined : window.__lumivane?.config) ?? {};
  return {
    libraryBaseUrl: text(given.libraryBaseUrl, DEFAULT_PAGE_CONFIG.libraryBaseUrl),
    claudeInstallBaseUrl: text(given.claudeInstallBaseUrl, DEFAULT_PAGE_CONFIG.claudeInstallBaseUrl),
    websiteBaseUrl: text(given.websiteBaseUrl, DEFAULT_PAGE_CONFIG.websiteBaseUrl),
    claudeDocsBaseUrl: text(given.claudeDocsBaseUrl, DEFAULT_PAGE_CONFIG.claudeDocsBaseUrl),
    renderTimes: times(given.renderTimes),
  };
}

export function libraryCatalogUrl(): string {
  const base = pageConfig().libraryBaseUrl;
  return (base.endsWith("/") ? base : base + "/") + "catalog.json";
}

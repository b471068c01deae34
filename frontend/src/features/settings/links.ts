import { openUrl } from "../../lib/openUrl";
import { pageConfig } from "../../lib/pageConfig";

// Only the paths are ours to fix; the hosts are deployment settings the program hands the page.
function join(base: string, path: string): string {
  return base.replace(/\/+$/, "") + path;
}

export const settingsLinks = {
  helpCenter: () => join(pageConfig().websiteBaseUrl, "/docs/"),
  termsOfUse: () => join(pageConfig().websiteBaseUrl, "/terms"),
  privacyPolicy: () => join(pageConfig().websiteBaseUrl, "/privacy"),
  claudeCodeQuickstart: () => join(pageConfig().claudeDocsBaseUrl, "/en/docs/claude-code/quickstart"),
};

// Links leave the window for the system browser; a refusal there is only worth a console line.
export function openLink(url: string): void {
  openUrl(url).catch((error: unknown) => console.error("Failed to open URL:", error));
}

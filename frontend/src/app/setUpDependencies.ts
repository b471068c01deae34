import { errorText } from "../lib/bridge";
import { pageConfig } from "../lib/pageConfig";
import { pageLogger } from "../lib/pageLogger";
import { checkClaudeInstalled, checkGitInstalled, installClaudeCode, installPortableGit } from "./api";

export const NOT_FOUND_AFTER_INSTALL =
  "Installation completed but Claude Code was not found. Please restart the application.";

export interface InstallProgress {
  setInstalling(flag: boolean): void;
  setStatus(text: string): void;
  setError(text: string): void;
}

// The browser's platform text, lower-cased; it names Windows only there, so on Linux the page
// never looks for or installs Git (the system's package manager provides it).
export function platformText(): string {
  return (typeof navigator === "undefined" ? "" : navigator.platform).toLowerCase();
}

// The one line a user can run when the installation failed.
export function manualInstallCommand(platform: string): string {
  const base = pageConfig().claudeInstallBaseUrl.replace(/\/+$/, "");
  return platform.includes("win") ? `irm ${base}/install.ps1 | iex` : `curl -fsSL ${base}/install.sh | bash`;
}

// Makes sure Claude Code (and, on Windows, Git) is installed before anything else runs.
export async function setUpDependencies(progress: InstallProgress, platform = platformText()): Promise<void> {
  try {
    let gitBashPath: string | undefined;
    if (platform.includes("win")) {
      pageLogger.info("SETUP", "Checking if Git is installed");
      if (!(await checkGitInstalled())) {
        pageLogger.info("SETUP", "Installing portable Git");
        progress.setInstalling(true);
        progress.setStatus("Installing Git...");
        gitBashPath = await installPortableGit();
        pageLogger.info("SETUP", `Portable Git installed at: ${gitBashPath}`);
      }
    }
    pageLogger.info("SETUP", "Checking if Claude Code is installed");
    if (await checkClaudeInstalled()) {
      pageLogger.info("SETUP", "Claude Code is already installed");
      return;
    }
    pageLogger.info("SETUP", "Installing Claude Code");
    progress.setInstalling(true);
    progress.setStatus("Installing Claude Code...");
    const answer = await installClaudeCode(gitBashPath);
    pageLogger.info("SETUP", "Claude Code installation successful");
    pageLogger.info("SETUP", answer);
    if (!(await checkClaudeInstalled())) progress.setError(NOT_FOUND_AFTER_INSTALL);
  } catch (error) {
    pageLogger.error("SETUP", `Dependency setup failed: ${errorText(error)}`);
    progress.setError(errorText(error));
  } finally {
    progress.setInstalling(false);
  }
}

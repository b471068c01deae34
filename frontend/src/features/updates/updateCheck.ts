import { downloadAndInstallUpdate, findUpdate, restartApp } from "../../lib/api";
import { errorText } from "../../lib/bridge";
import { LAST_UPDATE_CHECK_KEY } from "../../lib/webStorage";
import { ask, showError } from "./api";

const DAY_MS = 86_400_000;
const CHECK_EVERY_DAYS = 7;

// Checks at most once a week across starts; a failed check leaves the last time as it was, so
// the next start tries again. A last check in the future (the clock was set back since) counts
// as due: otherwise no check would come until the clock caught up with it.
export async function checkForUpdateOnStartup(now: number = Date.now()): Promise<void> {
  const last = localStorage.getItem(LAST_UPDATE_CHECK_KEY);
  if (last !== null) {
    const then = Date.parse(last);
    if (Number.isFinite(then) && then <= now && Math.floor((now - then) / DAY_MS) < CHECK_EVERY_DAYS) return;
  }
  let version: string | null;
  try {
    version = await findUpdate();
    localStorage.setItem(LAST_UPDATE_CHECK_KEY, new Date().toISOString());
  } catch (error) {
    console.error("Failed to check for updates:", error);
    return;
  }
  if (!version) return;
  try {
    if (
      await ask(
        `Update v${version} is available!\n\nWould you like to download and install it now?`,
        "Update Available",
      )
    )
      await installUpdate();
  } catch (error) {
    console.error("Failed to check for updates:", error);
  }
}

export async function installUpdate(): Promise<void> {
  try {
    await downloadAndInstallUpdate();
    if (await ask("Restart the application to apply the update?", "Update Complete")) await restartApp();
  } catch (error) {
    console.error("Failed to download and install update:", error);
    await showError(`Failed to download update: ${errorText(error)}`, "Update Error").catch(() => {});
  }
}

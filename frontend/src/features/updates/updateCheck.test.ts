import { beforeEach, describe, expect, it, vi } from "vitest";
import { installPageApiDouble, rejectWith, type PageApiDouble } from "../../test/pageApiDouble";
import { LAST_UPDATE_CHECK_KEY } from "../../lib/webStorage";
import { checkForUpdateOnStartup, installUpdate } from "./updateCheck";

const NOW = Date.parse("2026-12-13T12:00:00.000Z");
const HOUR = 3_600_000;

let api: PageApiDouble;
beforeEach(() => {
  api = installPageApiDouble({ check_for_updates: null, "plugin:dialog|ask": false, "plugin:dialog|message": null });
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("checkForUpdateOnStartup", () => {
  it.each([
    ["never checked", null, true],
    ["6 days 23 hours ago", 6 * 24 * HOUR + 23 * HOUR, false],
    ["exactly 7 days ago", 7 * 24 * HOUR, true],
    ["a month ago", 30 * 24 * HOUR, true],
    ["an unreadable time", "yesterday-ish", true],
    ["just now", 0, false],
    ["an hour in the future (the clock was set back)", -HOUR, true],
    ["a year in the future", -365 * 24 * HOUR, true],
  ])("%s: checks %s", async (_name, age, checks) => {
    if (typeof age === "number") localStorage.setItem(LAST_UPDATE_CHECK_KEY, new Date(NOW - age).toISOString());
    if (typeof age === "string") localStorage.setItem(LAST_UPDATE_CHECK_KEY, age);
    await checkForUpdateOnStartup(NOW);
    expect(api.callsOf("check_for_updates")).toHaveLength(checks ? 1 : 0);
  });

  it("stores the time of a successful check as ISO text with milliseconds", async () => {
    await checkForUpdateOnStartup(NOW);
    expect(localStorage.getItem(LAST_UPDATE_CHECK_KEY)).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(api.callsOf("plugin:dialog|ask")).toEqual([]);
  });

  it("a failed check leaves the last time as it was", async () => {
    const old = new Date(NOW - 8 * 24 * HOUR).toISOString();
    localStorage.setItem(LAST_UPDATE_CHECK_KEY, old);
    api.answer("check_for_updates", rejectWith("Failed to check for updates: offline"));
    await checkForUpdateOnStartup(NOW);
    expect(localStorage.getItem(LAST_UPDATE_CHECK_KEY)).toBe(old);
    expect(console.error).toHaveBeenCalledWith("Failed to check for updates:", "Failed to check for updates: offline");
  });

  it("offers a found version; no leaves it, yes installs it", async () => {
    api.answer("check_for_updates", "0.3.0");
    await checkForUpdateOnStartup(NOW);
    expect(api.callsOf("plugin:dialog|ask")).toEqual([
      {
        message: "Update v0.3.0 is available!\n\nWould you like to download and install it now?",
        title: "Update Available",
        kind: "info",
      },
    ]);
    expect(api.callsOf("download_and_install_update")).toEqual([]);
    expect(localStorage.getItem(LAST_UPDATE_CHECK_KEY)).not.toBeNull();

    localStorage.clear();
    api.answer("plugin:dialog|ask", true);
    api.answer("download_and_install_update", null);
    api.answer("restart_app", null);
    await checkForUpdateOnStartup(NOW);
    expect(api.names().slice(-4)).toEqual([
      "plugin:dialog|ask",
      "download_and_install_update",
      "plugin:dialog|ask",
      "restart_app",
    ]);
    expect(api.callsOf("plugin:dialog|ask")[2]).toEqual({
      message: "Restart the application to apply the update?",
      title: "Update Complete",
      kind: "info",
    });
  });
});

describe("installUpdate", () => {
  it("a failed download is told in an error dialog; no restart", async () => {
    api.answer("download_and_install_update", rejectWith("Signature verification failed"));
    await installUpdate();
    expect(api.callsOf("plugin:dialog|message")).toEqual([
      { message: "Failed to download update: Signature verification failed", title: "Update Error", kind: "error" },
    ]);
    expect(api.callsOf("restart_app")).toEqual([]);
  });

  it("no restart when the user declines", async () => {
    api.answer("download_and_install_update", null);
    await installUpdate();
    expect(api.callsOf("restart_app")).toEqual([]);
  });
});

import { describe, expect, it, vi } from "vitest";
import { installPageApiDouble, rejectWith } from "../test/pageApiDouble";
import { formatDate } from "./dates";
import { openUrl } from "./openUrl";
import { DEFAULT_PAGE_CONFIG, libraryCatalogUrl, pageConfig } from "./pageConfig";
import { pageLogger } from "./pageLogger";
import { createQueryClient } from "./queryClient";

describe("pageLogger", () => {
  it("writes the console line and hands the record to the log, details only when given", async () => {
    const api = installPageApiDouble({ log_to_terminal: null });
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    pageLogger.info("SETUP", "Checking if Claude Code is installed");
    pageLogger.warn("ANALYTICS", "Failed", { code: 1 });
    expect(info).toHaveBeenCalledWith("=== SETUP ===", "Checking if Claude Code is installed");
    expect(warn).toHaveBeenCalledWith("=== ANALYTICS ===", "Failed", { code: 1 });
    expect(api.callsOf("log_to_terminal")).toEqual([
      { log: { level: "info", category: "SETUP", message: "Checking if Claude Code is installed" } },
      { log: { level: "warn", category: "ANALYTICS", message: "Failed", details: { code: 1 } } },
    ]);
  });

  it("a refused record only reaches the console", async () => {
    installPageApiDouble({ log_to_terminal: rejectWith("closed") });
    vi.spyOn(console, "error").mockImplementation(() => {});
    pageLogger.error("AUTH", "x");
    await vi.waitFor(() => expect(console.error).toHaveBeenCalledWith("Failed to log to terminal:", "closed"));
  });
});

describe("openUrl", () => {
  it("asks the shell's opener, with a program only when named", async () => {
    const api = installPageApiDouble({ "plugin:opener|open_url": null });
    await openUrl("https://example.test/");
    await openUrl("https://example.test/", "firefox");
    expect(api.callsOf("plugin:opener|open_url")).toEqual([
      { url: "https://example.test/" },
      { url: "https://example.test/", with: "firefox" },
    ]);
  });
});

describe("pageConfig", () => {
  it("uses the program's values and falls back per value", () => {
    expect(pageConfig()).toEqual(DEFAULT_PAGE_CONFIG);
    const api = installPageApiDouble();
    api.config = {
      libraryBaseUrl: "http://127.0.0.1:9/lib",
      claudeInstallBaseUrl: 5,
      renderTimes: { pieceMs: 60_000, entryMs: "1", loadMs: -5 },
    };
    expect(pageConfig()).toEqual({
      ...DEFAULT_PAGE_CONFIG,
      libraryBaseUrl: "http://127.0.0.1:9/lib",
      claudeInstallBaseUrl: DEFAULT_PAGE_CONFIG.claudeInstallBaseUrl,
      renderTimes: { pieceMs: 60_000 },
    });
    expect(libraryCatalogUrl()).toBe("http://127.0.0.1:9/lib/catalog.json");
  });
});

describe("query client", () => {
  it("has the window's defaults", () => {
    const options = createQueryClient().getDefaultOptions();
    expect(options.queries).toMatchObject({
      staleTime: 60_000,
      gcTime: 300_000,
      retry: 1,
      refetchOnWindowFocus: false,
      refetchOnReconnect: true,
    });
    expect(options.mutations).toMatchObject({ retry: 1 });
  });
});

describe("formatDate", () => {
  const march = new Date(Date.UTC(2025, 2, 1, 13, 5));
  it.each([
    ["a day", march, {}, undefined],
    ["a calendar day read in UTC", march, { timeZone: "UTC" }, undefined],
    ["a backup's time", march, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" }, "en-US"],
  ] as const)("%s reads as Date's own text", (_, date, options, locale) => {
    const own = Object.keys(options).some((k) => k !== "timeZone")
      ? date.toLocaleString(locale, options)
      : date.toLocaleDateString(locale, options);
    expect(formatDate(date, options, locale)).toBe(own);
    // Asked again, the kept formatter gives the same.
    expect(formatDate(date, { ...options }, locale)).toBe(own);
  });

  it("a date that is not one reads as Date's own text, not a thrown error", () => {
    expect(formatDate(new Date("not a date"))).toBe(new Date("not a date").toLocaleDateString());
  });
});

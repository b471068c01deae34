import { describe, expect, it } from "vitest";
import { type ClaudeInstallation, defaultChoice, installationLabel, selectedInstallation } from "./installations";

const which: ClaudeInstallation = {
  path: "/usr/bin/claude",
  version: "2.0.14",
  source: "which",
  installation_type: "System",
};
const npm: ClaudeInstallation = {
  path: "/home/u/.npm/bin/claude",
  version: null,
  source: "npm",
  installation_type: "System",
};

describe("installation option text", () => {
  it.each([
    [which, "/usr/bin/claude (2.0.14) • which"],
    [npm, "/home/u/.npm/bin/claude  • npm"],
  ])("%j reads %j", (installation, text) => {
    expect(installationLabel(installation)).toBe(text);
  });
});

describe("picker selection", () => {
  const list = [which, npm];

  it("selects the entry with exactly the selected path", () => {
    expect(selectedInstallation(list, npm.path)).toBe(npm);
    expect(defaultChoice(list, npm.path)).toBeUndefined();
  });

  it("selects nothing when the current path is not among the list", () => {
    expect(selectedInstallation(list, "/opt/other/claude")).toBeUndefined();
    expect(selectedInstallation(list, "/usr/bin/claude ")).toBeUndefined();
    expect(defaultChoice(list, "/opt/other/claude")).toBeUndefined();
  });

  it("chooses the first entry only when no path is given", () => {
    expect(selectedInstallation(list, undefined)).toBeUndefined();
    expect(defaultChoice(list, undefined)).toBe(which);
    expect(defaultChoice(list, null)).toBe(which);
    expect(defaultChoice([], undefined)).toBeUndefined();
  });
});

import { beforeEach, describe, expect, it, vi } from "vitest";
import { installPageApiDouble, rejectWith, type PageApiDouble } from "../test/pageApiDouble";
import { manualInstallCommand, NOT_FOUND_AFTER_INSTALL, setUpDependencies } from "./setUpDependencies";

let api: PageApiDouble;
let progress: {
  events: Array<[string, unknown]>;
  setInstalling(f: boolean): void;
  setStatus(t: string): void;
  setError(t: string): void;
};

beforeEach(() => {
  api = installPageApiDouble({ log_to_terminal: null });
  const events: Array<[string, unknown]> = [];
  progress = {
    events,
    setInstalling: (f) => events.push(["installing", f]),
    setStatus: (t) => events.push(["status", t]),
    setError: (t) => events.push(["error", t]),
  };
  for (const level of ["info", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

const commands = () => api.calls.filter((c) => c.name !== "log_to_terminal").map((c) => [c.name, c.args]);
const logged = () => api.callsOf("log_to_terminal").map((a) => (a.log as { message: string }).message);

describe("setUpDependencies", () => {
  it("on Linux only checks Claude Code; present means nothing to do", async () => {
    api.answer("check_claude_installed", true);
    await setUpDependencies(progress, "linux x86_64");
    expect(commands()).toEqual([["check_claude_installed", {}]]);
    expect(logged()).toEqual(["Checking if Claude Code is installed", "Claude Code is already installed"]);
    expect(progress.events).toEqual([["installing", false]]);
  });

  it("on Linux installs a missing Claude Code without a Git Bash path", async () => {
    const answers = [false, true];
    api.answer("check_claude_installed", () => answers.shift());
    api.answer("install_claude_code", "Installation completed successfully.\nadded 3 packages");
    await setUpDependencies(progress, "linux x86_64");
    expect(commands()).toEqual([
      ["check_claude_installed", {}],
      ["install_claude_code", {}],
      ["check_claude_installed", {}],
    ]);
    expect(progress.events).toEqual([
      ["installing", true],
      ["status", "Installing Claude Code..."],
      ["installing", false],
    ]);
    expect(logged()).toEqual([
      "Checking if Claude Code is installed",
      "Installing Claude Code",
      "Claude Code installation successful",
      "Installation completed successfully.\nadded 3 packages",
    ]);
  });

  it("Claude Code still missing after a successful installation is an error", async () => {
    api.answer("check_claude_installed", false);
    api.answer("install_claude_code", "ok");
    await setUpDependencies(progress, "linux");
    expect(progress.events).toContainEqual(["error", NOT_FOUND_AFTER_INSTALL]);
    expect(progress.events.at(-1)).toEqual(["installing", false]);
  });

  it("a failed installation shows the command's text unchanged", async () => {
    api.answer("check_claude_installed", false);
    api.answer("install_claude_code", rejectWith("Installation failed: npm ERR! network\n"));
    await setUpDependencies(progress, "linux");
    expect(progress.events.slice(-2)).toEqual([
      ["error", "Installation failed: npm ERR! network\n"],
      ["installing", false],
    ]);
    expect(logged()).toContain("Dependency setup failed: Installation failed: npm ERR! network\n");
  });

  it("on Windows a missing Git is installed first and its path handed to the Claude Code install", async () => {
    api.answer("check_git_installed", false);
    api.answer("install_portable_git", "C:\\Git\\bin\\bash.exe");
    const answers = [false, true];
    api.answer("check_claude_installed", () => answers.shift());
    api.answer("install_claude_code", "ok");
    await setUpDependencies(progress, "win32");
    expect(commands()).toEqual([
      ["check_git_installed", {}],
      ["install_portable_git", {}],
      ["check_claude_installed", {}],
      ["install_claude_code", { gitBashPath: "C:\\Git\\bin\\bash.exe" }],
      ["check_claude_installed", {}],
    ]);
    expect(progress.events.filter(([k]) => k === "status")).toEqual([
      ["status", "Installing Git..."],
      ["status", "Installing Claude Code..."],
    ]);
  });

  it("on Windows with Git missing and Claude Code present only Git is installed", async () => {
    api.answer("check_git_installed", false);
    api.answer("install_portable_git", "C:\\Git\\bin\\bash.exe");
    api.answer("check_claude_installed", true);
    await setUpDependencies(progress, "win32");
    expect(api.callsOf("install_claude_code")).toEqual([]);
    expect(progress.events.at(-1)).toEqual(["installing", false]);
    expect(progress.events.some(([k]) => k === "error")).toBe(false);
  });

  it("the manual command is the shell-script form off Windows", () => {
    expect(manualInstallCommand("linux x86_64")).toBe("curl -fsSL https://claude.ai/install.sh | bash");
    expect(manualInstallCommand("win32")).toBe("irm https://claude.ai/install.ps1 | iex");
  });
});

// The pages' command map against the program's one list of command names (which the back-end's
// dispatch test reads too) and against what the page code calls.
import { readFileSync, readdirSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { COMMANDS } from "./commands";

const SRC = resolve(import.meta.dirname, "..");
const NAMES_FILE = resolve(SRC, "../../src/commands/command_names.txt");

function listedNames(): string[] {
  return readFileSync(NAMES_FILE, "utf8")
    .split("\n")
    .filter((line) => line !== "" && !line.startsWith("#"));
}

// The page code: every script under src/ but the tests, the test helpers and the map itself.
function pageSources(dir = SRC): Array<{ file: string; text: string }> {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return path === join(SRC, "test") ? [] : pageSources(path);
    if (!/\.tsx?$/.test(entry.name) || /\.test\.tsx?$/.test(entry.name)) return [];
    if (path === join(SRC, "lib/commands.ts")) return [];
    return [{ file: relative(SRC, path), text: readFileSync(path, "utf8") }];
  });
}

const SERVICE = /^plugin:[a-z-]+\|[a-z_]+$/;
const mapped = Object.keys(COMMANDS);

describe("command map", () => {
  const listed = new Set(listedNames());

  it("names only commands of the program's list, or the shell's services", () => {
    expect(listed.size).toBeGreaterThan(0);
    expect(mapped.filter((name) => !listed.has(name) && !SERVICE.test(name))).toEqual([]);
  });

  it("covers every command the page code names, and names none that it never calls", () => {
    const named = new Map<string, string>();
    for (const { file, text } of pageSources()) {
      for (const [, name] of text.matchAll(/"([a-z_]+|plugin:[^"\s]+)"/g))
        if (listed.has(name) || name.startsWith("plugin:")) named.set(name, file);
    }
    const missing = [...named].filter(([name]) => !(name in COMMANDS)).map(([name, file]) => `${name} (${file})`);
    expect(missing).toEqual([]);
    expect(mapped.filter((name) => !named.has(name))).toEqual([]);
  });
});

// The pages' command map against the program's command contract (which the back-end's dispatch
// test checks the command table and its handlers against) and against what the page code calls.
import { readFileSync, readdirSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";
import { COMMANDS } from "./commands";

const SRC = resolve(import.meta.dirname, "..");
const CONTRACT_FILE = resolve(SRC, "../../src/commands/commands.json");

// A command as the contract writes it: its keys ("name?" for one that may be left out or null)
// with their JSON types, and its answer's.
interface ContractCommand {
  args: Record<string, string>;
  answer: string;
}

function contract(): Record<string, ContractCommand> {
  return (JSON.parse(readFileSync(CONTRACT_FILE, "utf8")) as { commands: Record<string, ContractCommand> }).commands;
}

// The JSON type of a TypeScript type, as the contract writes it: null and undefined members of a
// union are set apart ("T|null" for an answer; a key's "?" says it for an argument).
function jsonType(checker: ts.TypeChecker, type: ts.Type): { type: string; nullable: boolean } {
  const members = type.isUnion() ? type.types : [type];
  const nullish = ts.TypeFlags.Null | ts.TypeFlags.Undefined | ts.TypeFlags.Void;
  const rest = members.filter((t) => !(t.flags & nullish));
  const nullable = rest.length < members.length;
  const all = (flags: ts.TypeFlags) => rest.length > 0 && rest.every((t) => t.flags & flags);
  let name: string;
  if (rest.length === 0) name = "null";
  else if (rest.some((t) => t.flags & (ts.TypeFlags.Unknown | ts.TypeFlags.Any))) name = "any";
  else if (all(ts.TypeFlags.StringLike)) name = "string";
  else if (all(ts.TypeFlags.BooleanLike)) name = "boolean";
  else if (all(ts.TypeFlags.NumberLike)) name = "number";
  else if (rest.every((t) => checker.isArrayType(t) || checker.isTupleType(t))) name = "array";
  else if (all(ts.TypeFlags.Object)) name = "object";
  else name = rest.map((t) => checker.typeToString(t)).join(" | ");
  return { type: name, nullable };
}

// The command map's types as the compiler sees them: each command's keys (with "?" when the key
// may be left out or null) and its answer, in the contract's words.
function mapTypes(): Record<string, ContractCommand> {
  const file = resolve(SRC, "lib/commands.ts");
  const program = ts.createProgram([file], {
    strict: true,
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    skipLibCheck: true,
    noEmit: true,
    types: [],
  });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(file)!;
  let map: ts.Identifier | undefined;
  source.forEachChild((node) => {
    if (ts.isVariableStatement(node))
      for (const d of node.declarationList.declarations)
        if (ts.isIdentifier(d.name) && d.name.text === "COMMANDS") map = d.name;
  });
  const out: Record<string, ContractCommand> = {};
  for (const command of checker.getTypeAtLocation(map!).getProperties()) {
    const spec = checker.getTypeOfSymbolAtLocation(command, map!);
    const part = (name: string) => checker.getTypeOfSymbolAtLocation(spec.getProperty(name)!, map!);
    const args: Record<string, string> = {};
    for (const key of part("args").getProperties()) {
      const { type, nullable } = jsonType(checker, checker.getTypeOfSymbolAtLocation(key, map!));
      const optional = nullable || (key.flags & ts.SymbolFlags.Optional) !== 0;
      args[key.name + (optional ? "?" : "")] = type;
    }
    const answer = jsonType(checker, part("answer"));
    out[command.name] = {
      args,
      answer: answer.nullable && answer.type !== "null" ? `${answer.type}|null` : answer.type,
    };
  }
  return out;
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

function sorted(record: Record<string, string>): Record<string, string> {
  return Object.fromEntries(Object.entries(record).sort(([a], [b]) => a.localeCompare(b)));
}
const mapped = Object.keys(COMMANDS);

describe("command map", () => {
  const promised = contract();
  const listed = new Set(Object.keys(promised));

  it("names only commands of the program's list, or the shell's services", () => {
    expect(listed.size).toBeGreaterThan(0);
    expect(mapped.filter((name) => !listed.has(name) && !SERVICE.test(name))).toEqual([]);
  });

  // A key the pages send that no handler reads, or one a handler requires that the pages leave
  // out, fails here or in the back-end's dispatch test. An answer the pages take as unknown
  // claims nothing.
  it("sends each program command the keys and types of the contract and expects its answer", () => {
    const types = mapTypes();
    const differences = Object.entries(types)
      .filter(([name]) => listed.has(name))
      .flatMap(([name, mine]) => {
        const theirs = promised[name];
        const answer = mine.answer === "any" ? theirs.answer : mine.answer;
        const same =
          JSON.stringify(sorted(mine.args)) === JSON.stringify(sorted(theirs.args)) && answer === theirs.answer;
        return same
          ? []
          : [
              {
                name,
                pages: { ...mine, args: sorted(mine.args) },
                contract: { args: sorted(theirs.args), answer: theirs.answer },
              },
            ];
      });
    expect(Object.keys(types).length).toBe(mapped.length);
    expect(differences).toEqual([]);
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

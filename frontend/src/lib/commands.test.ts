// The pages' command map against the program's command contract (which the back-end's dispatch
// test checks the command table and its handlers against) and against what the page code calls.
import { readFileSync, readdirSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";
import { COMMANDS } from "./commands";

const SRC = resolve(import.meta.dirname, "..");
const CONTRACT_FILE = resolve(SRC, "../../src/commands/commands.json");

// The contract: its commands, each with its keys ("name?" for one that may be left out or null)
// and their types, and its answer's; the software names; and the records some keys take.
interface ContractCommand {
  args: Record<string, string>;
  answer: string;
}

interface Contract {
  commands: Record<string, ContractCommand>;
  software: string[];
  records: Record<string, Record<string, string>>;
}

function contract(): Contract {
  return JSON.parse(readFileSync(CONTRACT_FILE, "utf8")) as Contract;
}

// A record's members as one text, "{a: string, b?: number}", in name order: the pages' object
// types and the contract's records are compared in this form.
function membersText(members: Record<string, string>): string {
  const sorted = Object.entries(members).sort(([a], [b]) => a.localeCompare(b));
  return `{${sorted.map(([key, type]) => `${key}: ${type}`).join(", ")}}`;
}

// The JSON type of a TypeScript type, as the contract writes it: null and undefined members of a
// union are set apart ("T|null" for an answer; a key's "?" says it for an argument). A union of
// exactly the software names is "software"; an object, with `members`, is its members' text.
function jsonType(
  checker: ts.TypeChecker,
  type: ts.Type,
  software: string[],
  members = false,
): { type: string; nullable: boolean } {
  const parts = type.isUnion() ? type.types : [type];
  const nullish = ts.TypeFlags.Null | ts.TypeFlags.Undefined | ts.TypeFlags.Void;
  const rest = parts.filter((t) => !(t.flags & nullish));
  const nullable = rest.length < parts.length;
  const all = (flags: ts.TypeFlags) => rest.length > 0 && rest.every((t) => t.flags & flags);
  const literals = rest.flatMap((t) => (t.isStringLiteral() ? [t.value] : []));
  let name: string;
  if (rest.length === 0) name = "null";
  else if (rest.some((t) => t.flags & (ts.TypeFlags.Unknown | ts.TypeFlags.Any))) name = "any";
  else if (literals.length === rest.length && [...literals].sort().join() === [...software].sort().join())
    name = "software";
  else if (all(ts.TypeFlags.StringLike)) name = "string";
  else if (all(ts.TypeFlags.BooleanLike)) name = "boolean";
  else if (all(ts.TypeFlags.NumberLike)) name = "number";
  else if (rest.every((t) => checker.isArrayType(t) || checker.isTupleType(t))) name = "array";
  else if (all(ts.TypeFlags.Object) && members && rest.length === 1)
    name = membersText(propertyTypes(checker, rest[0], software));
  else if (all(ts.TypeFlags.Object)) name = "object";
  else name = rest.map((t) => checker.typeToString(t)).join(" | ");
  return { type: name, nullable };
}

// An object type's members with their JSON types, "?" on those that may be left out or null.
function propertyTypes(checker: ts.TypeChecker, type: ts.Type, software: string[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const member of type.getProperties()) {
    const declaration = member.valueDeclaration ?? member.declarations?.[0];
    const memberType = declaration
      ? checker.getTypeOfSymbolAtLocation(member, declaration)
      : checker.getTypeOfSymbol(member);
    const { type: name, nullable } = jsonType(checker, memberType, software);
    out[member.name + (nullable || member.flags & ts.SymbolFlags.Optional ? "?" : "")] = name;
  }
  return out;
}

// The command map's types as the compiler sees them: each command's keys (with "?" when the key
// may be left out or null; an object key as its members' text) and its answer, in the contract's
// words.
function mapTypes(software: string[]): Record<string, ContractCommand> {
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
      const { type, nullable } = jsonType(checker, checker.getTypeOfSymbolAtLocation(key, map!), software, true);
      const optional = nullable || (key.flags & ts.SymbolFlags.Optional) !== 0;
      args[key.name + (optional ? "?" : "")] = type;
    }
    const answer = jsonType(checker, part("answer"), software);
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

// The contract names an integer by the range its reader accepts, which the pages' values must
// fit in (the back-end's dispatch test holds the readers to it); to the pages each is a number.
const INTEGERS = new Set(["i32", "i64", "u32", "u64"]);
const pageType = (type: string) => (INTEGERS.has(type) ? "number" : type);

function sorted(record: Record<string, string>): Record<string, string> {
  return Object.fromEntries(Object.entries(record).sort(([a], [b]) => a.localeCompare(b)));
}
const mapped = Object.keys(COMMANDS);

describe("command map", () => {
  const { commands: promised, software, records } = contract();
  const listed = new Set(Object.keys(promised));

  it("names only commands of the program's list, or the shell's services", () => {
    expect(listed.size).toBeGreaterThan(0);
    expect(mapped.filter((name) => !listed.has(name) && !SERVICE.test(name))).toEqual([]);
  });

  // A key the pages send that no handler reads, or one a handler requires that the pages leave
  // out, fails here or in the back-end's dispatch test; so does a key's type, a member of a
  // record a key takes, or the answer's type (an answer the pages take as unknown is one the
  // contract calls any). The order of the keys is the handlers' business, not the pages'.
  it("sends each program command the keys and types of the contract and expects its answer", () => {
    const types = mapTypes(software);
    const expand = (type: string) =>
      type in records
        ? membersText(Object.fromEntries(Object.entries(records[type]).map(([key, t]) => [key, pageType(t)])))
        : pageType(type);
    const differences = Object.entries(types)
      .filter(([name]) => listed.has(name))
      .flatMap(([name, mine]) => {
        const theirs = promised[name];
        const args = Object.fromEntries(Object.entries(theirs.args).map(([key, type]) => [key, expand(type)]));
        const same =
          JSON.stringify(sorted(mine.args)) === JSON.stringify(sorted(args)) && mine.answer === theirs.answer;
        return same
          ? []
          : [
              {
                name,
                pages: { ...mine, args: sorted(mine.args) },
                contract: { args: sorted(args), answer: theirs.answer },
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

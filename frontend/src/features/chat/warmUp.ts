// The render worker's warm-up, given to a worker started with a run: see renderClient.ts.

// What a worker started with a run is given first: its code compiled, the highlighter and the
// grammars of the languages the chat's code was in last (Python before any) loaded, before the
// run's first answer. A new worker costs an answer with code some 350 ms before its first piece
// (its code about 100 ms, the highlighter and a grammar about 250 ms, quiet): an answer that
// comes during the warm-up shares what it has loaded so far.
export const WARM_UP_ID = 0;
const WARM_LANGUAGES = 3;
const FENCE_LANGUAGE = /^ {0,3}(?:`{3,}|~{3,})[ \t]*([\w#+.-]{1,40})/gm;
// Where in an entry its languages are looked for.
const LANGUAGES_SCANNED = 100_000;
// A few lines of what code answers are made of (C#, Python and Ruby in one: each grammar colours
// what it can). The engine compiles a grammar's patterns only as they are first used, which costs
// a new worker more than colouring a whole file: used here, in the run's warm-up, they are ready
// when the answer comes. Measured in the window's worker, colouring 600 lines of C# took 270 ms
// after a warm-up of one letter, 180 ms after this; 600 lines of Python 130 -> 70 ms; 700 lines
// of Ruby 127 -> 73 ms.
const WARM_SAMPLE = [
  "# note",
  "// note",
  "/* note */",
  "using System.Linq;",
  "import os, math",
  "require 'json'",
  "namespace Tools {",
  "  [Transaction(TransactionMode.Manual)]",
  "  public class Maker : IExternalCommand {",
  "    private const double Size = 2.5e3;",
  "    public Result Execute(ExternalCommandData data, ref string message) {",
  '      var name = $"Wall {data.Id}"; // count',
  "      foreach (var w in list.Where(x => x != null)) { total += w.Length * 0x1F; }",
  "      return Result.Succeeded;",
  "    }",
  "  }",
  "}",
  "class Cube(Base):",
  "    def make(self, size: float = 1.0, *args, **kw) -> list[str]:",
  '        """Makes it."""',
  "        for i in range(10):",
  "            if i % 2 == 0 and not self.done or i is None:",
  "                print(f\"{i:>3} {size!r}\", 'x', r'\\d+', b'\\x00')",
  "        return [True, False, None, 3.14, lambda v: v ** 2]",
  "module Maker",
  "  def self.run(model, opts = {})",
  "    model.entities.each do |e|",
  '      puts "#{e.name}: #{e.volume}" unless e.nil? || opts[:quiet]',
  "    end",
  "  end",
  "end",
].join("\n");
export const warmUp = (languages: readonly string[]) =>
  ["*a*", ...(languages.length ? languages : ["python"]).map((l) => `\`\`\`${l}\n${WARM_SAMPLE}\n\`\`\``)].join("\n\n");

// The chat's last languages after an entry: those of its code blocks (diagrams are not code),
// the last first, before those of earlier entries.
export function lastLanguages(languages: readonly string[], content: string): string[] {
  let last = [...languages];
  for (const [, language] of content.slice(0, LANGUAGES_SCANNED).matchAll(FENCE_LANGUAGE)) {
    const name = language.toLowerCase();
    if (name === "mermaid") continue;
    last = [name, ...last.filter((l) => l !== name)].slice(0, WARM_LANGUAGES);
  }
  return last;
}

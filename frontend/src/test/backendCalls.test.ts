// Views reach the back-end through their feature's api.ts (or lib/), never by calling `invoke`
// themselves: checked through ESLint itself.
import { ESLint } from "eslint";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

const eslint = new ESLint({ cwd: resolve(import.meta.dirname, "../..") });

async function importErrors(file: string, source: string, name: string): Promise<string[]> {
  const [result] = await eslint.lintText(`import { ${name} } from "${source}";\nexport const y = ${name};\n`, {
    filePath: resolve(import.meta.dirname, "..", file),
  });
  return result.messages.filter((m) => m.ruleId === "no-restricted-imports").map((m) => m.message);
}

// The first lint loads the TypeScript parser, which takes seconds on a busy machine.
describe("calls to the back-end", { timeout: 60_000 }, () => {
  it.each([
    ["features/tools/ToolCard.tsx", "../../lib/bridge", "invoke", false],
    ["features/tools/useToolActions.ts", "../../lib/bridge", "invoke", false],
    ["app/AppRoot.tsx", "../lib/bridge", "invoke", false],
    ["components/Modal.tsx", "../lib/bridge", "invoke", false],
    ["features/tools/api.ts", "../../lib/bridge", "invoke", true],
    ["app/api.ts", "../lib/bridge", "invoke", true],
    ["lib/store.ts", "./bridge", "invoke", true],
    ["lib/api.ts", "./bridge", "invoke", true],
    ["features/tools/ToolCard.tsx", "../../lib/bridge", "errorText", true],
    ["features/tools/ToolCard.test.tsx", "../../lib/bridge", "invoke", true],
  ])("%s importing %s { %s } allowed: %s", async (file, source, name, allowed) => {
    const errors = await importErrors(file, source, name);
    expect(errors.length === 0).toBe(allowed);
  });
});

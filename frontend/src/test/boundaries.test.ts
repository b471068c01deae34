// The one-way import rule of the page folders and the no-circle rule, checked through ESLint itself.
import { ESLint } from "eslint";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

const eslint = new ESLint({ cwd: resolve(import.meta.dirname, "../..") });

async function ruleErrors(rule: string, file: string, source: string): Promise<string[]> {
  const [result] = await eslint.lintText(`import { x } from "${source}";\nexport const y = x;\n`, {
    filePath: resolve(import.meta.dirname, "..", file),
  });
  return result.messages.filter((m) => m.ruleId === rule).map((m) => m.message);
}

const boundaryErrors = (file: string, source: string) => ruleErrors("lumivane/boundaries", file, source);

// The first lint loads the TypeScript parser, which takes seconds on a busy machine.
describe("import boundaries", { timeout: 60_000 }, () => {
  it.each([
    ["main.tsx", "./app/AppRoot", true],
    ["app/AppRoot.tsx", "../features/tools/MyToolsView", true],
    ["features/tools/MyToolsView.tsx", "../../lib/store", true],
    ["features/tools/MyToolsView.tsx", "../../components/Modal", true],
    ["features/tools/MyToolsView.tsx", "./ToolCard", true],
    ["components/SoftwareLogo.tsx", "../lib/types", true],
    ["features/tools/MyToolsView.tsx", "../library/LibraryView", false],
    ["features/session/GenerateView.tsx", "../chat/MessageList", false],
    ["features/tools/MyToolsView.tsx", "../../app/TopBar", false],
    ["lib/store.ts", "../components/Modal", false],
    ["lib/store.ts", "../features/tools/x", false],
    ["components/Modal.tsx", "../app/AppRoot", false],
    ["components/Modal.tsx", "../features/tools/x", false],
    ["app/AppRoot.tsx", "../test/pageApiDouble", false],
  ])("%s importing %s allowed: %s", async (file, source, allowed) => {
    const errors = await boundaryErrors(file, source);
    expect(errors.length === 0).toBe(allowed);
  });
});

// The linted text stands in for the file at that path; the modules it reaches are read from disk,
// where MyToolsView imports ToolCard, which imports ToolActionsMenu.
describe("import circles", { timeout: 60_000 }, () => {
  it.each([
    ["features/tools/MyToolsView.tsx", "./ToolCard", false],
    ["features/tools/ToolCard.tsx", "./MyToolsView", true],
    ["features/tools/ToolActionsMenu.tsx", "./MyToolsView", true],
  ])("%s importing %s closes a circle: %s", async (file, source, circle) => {
    const errors = await ruleErrors("import-x/no-cycle", file, source);
    expect(errors.length > 0).toBe(circle);
  });
});

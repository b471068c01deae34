import js from "@eslint/js";
import { createNodeResolver, importX } from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import { dirname, relative, resolve, sep } from "node:path";
import tseslint from "typescript-eslint";

const SRC = resolve(import.meta.dirname, "src");

// The layer of a file under src/: "entry" (main.tsx, settings.tsx), "app", "feature:<name>",
// "components", "lib", "test"; null outside src/.
function layerOf(file) {
  const rel = relative(SRC, file);
  if (rel.startsWith("..")) return null;
  const parts = rel.split(sep);
  if (parts.length === 1) return "entry";
  if (parts[0] === "features") return `feature:${parts[1]}`;
  return parts[0];
}

const RANK = { entry: 4, app: 3, feature: 2, components: 1, lib: 1, test: 0 };

// Imports flow one way: entry points -> app -> features -> components and lib.
// A feature never imports another feature; what two features share moves down.
// components may use lib, lib never uses components. Tests and the test double may import anything.
const boundaries = {
  meta: { type: "problem", schema: [] },
  create(context) {
    const from = layerOf(context.filename);
    if (from === null || from === "test" || /\.test\.tsx?$/.test(context.filename)) return {};
    function check(node, source) {
      if (typeof source !== "string" || !source.startsWith(".")) return;
      const to = layerOf(resolve(dirname(context.filename), source));
      if (to === null || to === from) return;
      const fromKind = from.split(":")[0];
      const toKind = to.split(":")[0];
      let reason = null;
      if (to === "test") reason = "page code must not import the test helpers";
      else if (fromKind === "feature" && toKind === "feature") reason = "a feature must not import another feature";
      else if (from === "lib" && to === "components") reason = "lib must not import components";
      else if (RANK[toKind] >= RANK[fromKind] && !(fromKind === "components" && to === "lib"))
        reason = `${fromKind} must not import ${toKind}`;
      if (reason) context.report({ node, message: `Import boundary: ${reason} (${source}).` });
    }
    return {
      ImportDeclaration: (node) => check(node, node.source.value),
      ExportNamedDeclaration: (node) => node.source && check(node, node.source.value),
      ExportAllDeclaration: (node) => check(node, node.source.value),
      ImportExpression: (node) => node.source.type === "Literal" && check(node, node.source.value),
    };
  },
};

export default tseslint.config(
  { ignores: ["dist", "node_modules"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks, "import-x": importX, lumivane: { rules: { boundaries } } },
    settings: {
      "import-x/resolver-next": [createNodeResolver({ extensions: [".ts", ".tsx", ".js"] })],
      "import-x/extensions": [".ts", ".tsx", ".js"],
      "import-x/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
    },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "lumivane/boundaries": "error",
      // Modules that import each other, even through others, start half-initialised; the layers
      // above keep features apart, this keeps the modules inside one layer from circling too.
      "import-x/no-cycle": "error",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
      // The engine builds a whole formatter for each such call and keeps it until a collection:
      // a list of a few hundred rows left tens of megabytes behind.
      "no-restricted-syntax": [
        "error",
        {
          selector: "CallExpression[callee.property.name=/^toLocale(Date|Time)?String$/]",
          message: "Format dates through lib/dates (and numbers through one kept Intl.NumberFormat).",
        },
      ],
    },
  },
  {
    // Views reach the back-end through their own feature's api.ts (the app shell's app/api.ts),
    // or through lib/ for what several share: never by a command name of their own.
    files: ["src/app/**/*.{ts,tsx}", "src/features/**/*.{ts,tsx}", "src/components/**/*.{ts,tsx}"],
    ignores: ["src/app/api.ts", "src/features/*/api.ts", "src/**/*.test.{ts,tsx}"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              regex: "(^|/)lib/bridge$",
              importNames: ["invoke"],
              message: "Call the back-end through this feature's api.ts (or lib/ for calls several features share).",
            },
          ],
        },
      ],
    },
  },
  {
    files: ["src/**/*.test.{ts,tsx}", "src/**/*.bench.ts", "src/test/**", "*.config.{js,ts}"],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: { "no-restricted-syntax": "off" },
  },
);

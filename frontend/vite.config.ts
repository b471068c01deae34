import { resolve } from "node:path";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

// The web view reads WOFF2, the first source of each of the maths fonts' @font-face rules:
// their WOFF and TrueType copies would never be fetched, only carried in the program. The
// rules keep their WOFF2 source only, so the bundler copies nothing else.
export function woff2FontsOnly(): Plugin {
  const otherFormats = /,\s*url\(([^)]*)\.(woff|ttf)\)\s*format\("(woff|truetype)"\)/g;
  return {
    name: "woff2-fonts-only",
    enforce: "pre",
    transform(code, id) {
      if (!id.split("?")[0].endsWith(".css") || !code.includes("@font-face")) return null;
      const kept = code.replace(otherFormats, "");
      return kept === code ? null : { code: kept, map: null };
    },
  };
}

// The chat's render worker has no document: packages that read text through one in a page
// take their own "worker" form there.
export function workerForms(): Plugin {
  const forms: Record<string, string> = {
    "decode-named-character-reference": resolve(
      import.meta.dirname,
      "node_modules/decode-named-character-reference/index.js",
    ),
  };
  return {
    name: "worker-forms",
    enforce: "pre",
    resolveId: (source) => forms[source] ?? null,
  };
}

// Three pages: "index.html" for the main window, "settings.html" for the settings window and
// "diagram.html", where the diagram process lays out diagrams.
// The build is embedded into the program, so the output goes wherever the C++ build asks
// (`vite build --outDir ...`); `dist/` is the default for a build by hand.
export default defineConfig({
  plugins: [woff2FontsOnly(), react(), tailwindcss()],
  base: "/",
  // The chat's render worker loads its highlighter and diagram parser when first needed.
  worker: { format: "es", plugins: () => [workerForms()] },
  server: { port: 5173, strictPort: true },
  build: {
    outDir: "dist",
    target: "es2022",
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, "index.html"),
        settings: resolve(import.meta.dirname, "settings.html"),
        diagram: resolve(import.meta.dirname, "diagram.html"),
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // A test fails on what the page does; this only ends a hang (a busy machine is slow).
    testTimeout: 180_000,
  },
});

import { resolve } from "node:path";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// Two pages: "index.html" for the main window and "settings.html" for the settings window.
// The build is embedded into the program, so the output goes wherever the C++ build asks
// (`vite build --outDir ...`); `dist/` is the default for a build by hand.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  server: { port: 5173, strictPort: true },
  build: {
    outDir: "dist",
    target: "es2022",
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, "index.html"),
        settings: resolve(import.meta.dirname, "settings.html"),
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
  },
});

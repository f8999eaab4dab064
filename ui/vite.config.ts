import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, relative, resolve } from "node:path";
import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";

/** Where the build leaves its chunk graph: outside ui/dist, so the program does not carry it. */
const CHUNK_GRAPH = resolve(import.meta.dirname, "../build/page-chunks.json");

// The scripts of the built page and how they import each other, so the page budget can add up
// everything the first screen fetches (the entry, its static imports and the pieces it loads at
// once), not only the entry file.
function chunkGraph(): Plugin {
  return {
    name: "quillnook-chunk-graph",
    apply: "build",
    writeBundle(_options, bundle) {
      const chunks = Object.values(bundle).flatMap((item) =>
        item.type === "chunk"
          ? [
              {
                file: item.fileName,
                isEntry: item.isEntry,
                source: item.facadeModuleId ? relative(import.meta.dirname, item.facadeModuleId) : null,
                imports: item.imports,
                dynamicImports: item.dynamicImports,
              },
            ]
          : [],
      );
      mkdirSync(dirname(CHUNK_GRAPH), { recursive: true });
      writeFileSync(CHUNK_GRAPH, JSON.stringify(chunks, null, 1));
    },
  };
}

export default defineConfig({
  plugins: [react(), chunkGraph()],
  base: "/",
  build: { outDir: "dist", emptyOutDir: true, sourcemap: false },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "../tests/fixtures/**/*.test.ts"],
    restoreMocks: true,
    setupFiles: ["src/testing/setup.ts"],
  },
});

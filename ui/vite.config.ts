import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, relative, resolve } from "node:path";
import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";
import { TEST_DRIVE_CLIENT_ENV } from "./e2e/standins/testClient";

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

export default defineConfig(({ mode }) => {
  // The page that tests point at stand-ins signs in with the test client unless a build gives
  // its own; the product's page has only the client its builder gives (see the README).
  if (mode === "test-endpoints") {
    for (const [name, value] of Object.entries(TEST_DRIVE_CLIENT_ENV)) process.env[name] ||= value;
  }
  return {
    plugins: [react(), chunkGraph()],
    base: "/",
    build: { outDir: "dist", emptyOutDir: true, sourcemap: false },
    test: {
      environment: "jsdom",
      include: ["src/**/*.test.{ts,tsx}", "../tests/fixtures/**/*.test.ts"],
      restoreMocks: true,
      setupFiles: ["src/testing/setup.ts"],
      // Tests run as a build made with the test sign-in client, which the stand-in drive accepts.
      env: { ...TEST_DRIVE_CLIENT_ENV },
      // No test may fail for being slow: on a machine shared with builds and browsers a table of
      // cases that takes a second alone can take many. The limit only ends a test that hangs.
      testTimeout: 300_000,
      hookTimeout: 300_000,
    },
  };
});

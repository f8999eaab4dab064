import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: { outDir: "dist", emptyOutDir: true, sourcemap: false },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "../tests/fixtures/**/*.test.ts"],
    restoreMocks: true,
    setupFiles: ["src/testing/setup.ts"],
    // No test may fail for being slow: on a machine shared with builds and browsers a table of
    // cases that takes a second alone can take many. The limit only ends a test that hangs.
    testTimeout: 300_000,
    hookTimeout: 300_000,
  },
});

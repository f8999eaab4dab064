import { defineConfig } from "vitest/config";

// Browser tests: real Chromium against the real back end through quillnook-devserver.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/screens/**/*.e2e.ts", "e2e/bridge/**/*.e2e.ts"],
    testTimeout: 60_000,
    hookTimeout: 120_000,
    // One devserver and one browser per file; files run one after another.
    fileParallelism: false,
  },
});

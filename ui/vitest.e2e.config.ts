import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";
import { LongestFirst } from "./e2e/support/longestFirst";
import { TEST_DRIVE_CLIENT_ENV } from "./e2e/standins/testClient";
import { STEP_GUARD_MS } from "./e2e/support/stepGuard";

// Each file owns its devserver, port and browser, so files run side by side: up to half the
// cores (at most four), since every file drives a browser and a devserver of its own.
const workers = Math.max(1, Math.min(4, Math.floor(availableParallelism() / 2)));

// Browser tests: real Chromium against the real back end through quillnook-devserver; beside
// them, the stand-in servers' serve entry as scripts use it.
export default defineConfig({
  test: {
    environment: "node",
    // Pages built during the tests carry the test sign-in client, which the stand-in drive accepts.
    env: { ...TEST_DRIVE_CLIENT_ENV },
    include: ["e2e/screens/**/*.e2e.ts", "e2e/bridge/**/*.e2e.ts", "e2e/standins/**/*.e2e.ts"],
    // Guards against a hang, not bounds on speed: every step waits for what proves it, and a
    // loaded or 2-core machine runs a file's tests for minutes.
    testTimeout: 600_000,
    hookTimeout: 600_000,
    // A screen that settles in a blink alone can take a minute when four browsers, their
    // devservers, the C++ build and its tests share the machine; a poll only waits for what must
    // come, so its bound is the step guard.
    expect: { poll: { timeout: STEP_GUARD_MS } },
    // Every page the files serve is built once for the run (e2e/support/pageBuilds.ts).
    globalSetup: ["e2e/support/pageBuilds.ts"],
    fileParallelism: true,
    maxWorkers: workers,
    sequence: { sequencer: LongestFirst },
  },
});

import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { TEST_DRIVE_CLIENT_ENV } from "./e2e/standins/testClient";

export default defineConfig(({ mode }) => {
  // The page that tests point at stand-ins signs in with the test client unless a build gives
  // its own; the product's page has only the client its builder gives (see the README).
  if (mode === "test-endpoints") {
    for (const [name, value] of Object.entries(TEST_DRIVE_CLIENT_ENV)) process.env[name] ||= value;
  }
  return {
    plugins: [react()],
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

// Builds one of the test-only pages under e2e/pages/ with Vite into a temporary folder that
// the devserver then serves as its page.
import { mkdtemp } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build } from "vite";

export async function buildTestPage(name: string): Promise<string> {
  const outDir = await mkdtemp(join(tmpdir(), `qn-page-${name}-`));
  await build({
    configFile: false,
    root: resolve(import.meta.dirname, "../pages", name),
    base: "./",
    logLevel: "warn",
    build: {
      outDir,
      emptyOutDir: true,
      // The app's own build has React's plug-in, which knows the data cache's "use client" lines.
      rolldownOptions: { onwarn: (warning, warn) => warning.code !== "MODULE_LEVEL_DIRECTIVE" && warn(warning) },
    },
  });
  return outDir;
}

/**
 * Builds the app's own page, as the program embeds it, into a temporary folder; the mode
 * "test-endpoints" builds the page that takes its outside addresses from its query.
 */
export async function buildAppPage(mode?: string): Promise<string> {
  const uiDir = resolve(import.meta.dirname, "../..");
  const outDir = await mkdtemp(join(tmpdir(), "qn-page-app-"));
  await build({
    root: uiDir,
    configFile: join(uiDir, "vite.config.ts"),
    mode,
    logLevel: "warn",
    build: { outDir, emptyOutDir: true },
  });
  return outDir;
}

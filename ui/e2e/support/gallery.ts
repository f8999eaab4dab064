// Builds the test-only gallery of the shell's controls (e2e/pages/gallery) and serves it on
// 127.0.0.1 at a free port. It needs no back end; a build, rather than the dev server, keeps
// the page from reloading itself while the tests drive it.
import { mkdtempSync, rmSync } from "node:fs";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build, preview } from "vite";

const UI_DIR = resolve(import.meta.dirname, "../..");

export interface GalleryServer {
  url: string;
  close: () => Promise<void>;
}

export async function startGallery(): Promise<GalleryServer> {
  const outDir = mkdtempSync(join(tmpdir(), "qn-page-gallery-"));
  // The app's own Vite configuration, so the page gets the same React transform.
  const shared = { root: resolve(UI_DIR, "e2e/pages/gallery"), configFile: join(UI_DIR, "vite.config.ts"), logLevel: "warn" as const };
  await build({ ...shared, build: { outDir, emptyOutDir: true } });
  const server = await preview({
    ...shared,
    build: { outDir },
    preview: { host: "127.0.0.1", port: 0, strictPort: false, open: false },
  });
  const address = server.httpServer.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${address.port}/`,
    close: async () => {
      await server.close();
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}

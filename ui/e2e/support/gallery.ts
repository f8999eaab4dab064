import { mkdtempSync, rmSync } from "node:fs";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build, preview, type PreviewServer } from "vite";
import { UI_DIR } from "./browser";

export interface GalleryServer {
  url: string;
  close: () => Promise<void>;
}

/**
 * Builds the test-only gallery page into a temporary folder and serves it on
 * 127.0.0.1 at a free port. A build (rather than the dev server) keeps the
 * page from reloading itself while the tests drive it.
 */
export async function startGallery(): Promise<GalleryServer> {
  const outDir = mkdtempSync(join(tmpdir(), "quillnook-gallery-"));
  const configFile = join(UI_DIR, "vite.config.ts");
  await build({
    root: UI_DIR,
    configFile,
    logLevel: "error",
    build: { outDir, emptyOutDir: true, rollupOptions: { input: join(UI_DIR, "gallery", "index.html") } },
  });
  const server: PreviewServer = await preview({
    root: UI_DIR,
    configFile,
    logLevel: "error",
    build: { outDir },
    preview: { host: "127.0.0.1", port: 0, strictPort: false, open: false },
  });
  const address = server.httpServer.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${address.port}/gallery/index.html`,
    close: async () => {
      await server.close();
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}

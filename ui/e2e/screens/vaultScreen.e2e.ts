// The vault screen as a newcomer uses it, in Chromium against quillnook-devserver.
import { execFile } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { invokeCommand, useAppPage } from "../support/appPage";
import type { Devserver } from "../support/devserver";
import { gallery } from "../support/ui";

const run = promisify(execFile);
let folder: string;

beforeAll(async () => {
  folder = await mkdtemp(join(tmpdir(), "qn-vault-"));
});

afterAll(async () => {
  if (folder) await rm(folder, { recursive: true, force: true });
});

/** Noise pictures of mixed shapes, some large enough to get a thumbnail, named `<prefix>-NN.jpg`. */
async function makePictures(prefix: string, count: number): Promise<string[]> {
  const shapes = [
    [1200, 900],
    [160, 120],
    [600, 800],
    [200, 90],
  ] as const;
  return Promise.all(
    Array.from({ length: count }, async (_, n) => {
      const path = join(folder, `${prefix}-${String(n).padStart(2, "0")}.jpg`);
      const [width, height] = shapes[n % shapes.length]!;
      await run("vips", ["gaussnoise", path, String(width), String(height)]);
      return path;
    }),
  );
}

/** Imports through the command, as the import control would, one after another. */
async function importAll(server: Devserver, paths: readonly string[]) {
  for (const sourcePath of paths) {
    const reply = await invokeCommand(server, "import_source_image", { sourcePath, initialPersonaId: null, importId: randomUUID() });
    if (reply.status !== "ok") throw new Error(`import ${sourcePath}: ${reply.error}`);
  }
}

describe.skipIf(!process.env.QN_DEVSERVER)("the vault screen in Chromium against quillnook-devserver", () => {
  const app = useAppPage({ onboarded: true, viewport: { width: 1440, height: 900 } });

  async function openVault(cards: number) {
    await app.page.goto(app.server.url);
    await expect.poll(() => gallery(app.page).cards().count(), { timeout: 20_000 }).toBe(cards);
  }

  it("shows every image again when the search field's own clear button empties it", async () => {
    await importAll(app.server, await makePictures("clear", 3));
    await openVault(3);
    const page = app.page;
    const field = page.getByLabel("Search");
    await field.fill("nothing-is-called-this");
    // Typing alone commits nothing; Enter does.
    await page.waitForTimeout(300);
    expect(await gallery(page).cards().count()).toBe(3);
    await field.press("Enter");
    await page.getByText("No images match the current filters.").waitFor();

    // The cancel button sits at the right end of the field, inside its padding.
    const box = (await field.boundingBox())!;
    const paddingRight = await field.evaluate((element) => parseFloat(getComputedStyle(element).paddingRight));
    await page.mouse.click(box.x + box.width - paddingRight - 6, box.y + box.height / 2);
    expect(await field.inputValue()).toBe("");
    await expect.poll(() => gallery(page).cards().count(), { timeout: 10_000 }).toBe(3);
    expect(await page.getByText("No images match the current filters.").count()).toBe(0);
  });
});

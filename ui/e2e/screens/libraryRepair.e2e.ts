// A start on a damaged library, in Chromium against quillnook-devserver: a server killed after two
// imports and a chunk, then one picture's row lost and the text search index's settings emptied.
// The next start keeps the picture and rebuilds the index; the window says both once, in the
// user's language, and a reload says nothing more.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { invokeCommand, useAppPage, type Envelope } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import { startDevserver, type Devserver } from "../support/devserver";
import { quiet } from "../support/ui";

let folder: string;

beforeAll(async () => {
  folder = await mkdtemp(join(tmpdir(), "qn-repair-"));
  for (const name of ["lost.png", "kept.png"]) execFileSync("vips", ["black", join(folder, name), "64", "48"]);
});

afterAll(async () => {
  if (folder) await rm(folder, { recursive: true, force: true });
});

describe("a start on a damaged library", () => {
  const app = useAppPage({ onboarded: true });

  async function ok<T>(server: Devserver, command: string, args: object = {}): Promise<T> {
    const envelope: Envelope = await invokeCommand(server, command, args);
    if (envelope.status !== "ok") throw new Error(`${command}: ${envelope.error}`);
    return envelope.data as T;
  }

  it("tells once how many pictures were kept and where, and that the text index was rebuilt", async () => {
    const { page } = app;
    const first = app.server;
    const imported: { id: string }[] = [];
    for (const name of ["lost.png", "kept.png"]) {
      imported.push(await ok(first, "import_source_image", { sourcePath: join(folder, name), initialPersonaId: null, importId: name }));
    }
    const [lost, kept] = imported;
    await ok(first, "create_prompt_chunk", {
      sourceImageId: kept.id,
      input: { category: "SUBJECT", textEn: "violet coat", confidence: 1 },
    });
    await first.kill();
    execFileSync("sqlite3", [
      join(first.dataDir, "quillnook.db"),
      `DELETE FROM source_images WHERE id = '${lost.id}'; DELETE FROM prompt_chunks_fts_config;`,
    ]);

    const again = await startDevserver({ ui: app.pageDir, root: dirname(first.dataDir) });
    try {
      await page.goto(again.url);
      const dialog = page.getByRole("dialog", { name: "Your library was repaired" });
      await dialog.waitFor();
      const picturesFolder = join(again.dataDir, "images");
      expect(await dialog.locator("p").allTextContents()).toEqual([
        `1 picture in the library's folder had lost its entry in the library. It was kept as it is, in ${picturesFolder}; import it again to see it in the vault.`,
        "The text search index was damaged and has been rebuilt from your prompt chunks.",
      ]);
      await page.screenshot({ path: artifactPath("library-repaired.png") });
      await dialog.getByRole("button", { name: "OK" }).click();
      await dialog.waitFor({ state: "detached" });
      expect(existsSync(join(picturesFolder, lost.id, `${lost.id}.png`))).toBe(true);

      // The text search answers again from the rebuilt index.
      const found = await ok<{ items: { id: string }[] }>(again, "search_vault_images_paginated", {
        input: {
          personaId: null,
          unmappedOnly: false,
          tags: [],
          matchMode: "AND",
          query: "violet",
          subjectTypes: [],
          cursor: null,
          limit: 5,
        },
      });
      expect(found.items.map((item) => item.id)).toEqual([kept.id]);

      // A reload: the page asks again and has nothing to tell.
      const asked = page.waitForResponse((response) => response.url().endsWith("/invoke/take_startup_repairs"));
      await page.reload();
      expect(await (await asked).json()).toEqual({ status: "ok", data: null });
      await page.getByRole("button", { name: "Add Images" }).waitFor();
      await quiet(page);
      expect(await page.getByRole("dialog").count()).toBe(0);
    } finally {
      await again.stop();
    }
  });
});

// The library's commands in Chromium against quillnook-devserver: images come back with
// absolute paths the asset handler serves, and a delete whose cascade fails changes nothing.
// Rows are written with the sqlite3 tool straight into the devserver's database, as an import
// would have left them.
import { execFileSync } from "node:child_process";
import { access, mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { useIpcClientPage } from "../support/ipcClientPage";

const ID = "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";

describe("library commands in Chromium against quillnook-devserver", () => {
  const ipc = useIpcClientPage();
  const sql = (statements: string) => execFileSync("sqlite3", [join(ipc.server.dataDir, "quillnook.db"), statements]);
  const exists = (path: string) =>
    access(path).then(
      () => true,
      () => false,
    );

  beforeAll(async () => {
    for (const [folder, file] of [
      ["images", `${ID}.png`],
      ["thumbnails", `${ID}.jpg`],
    ]) {
      await mkdir(join(ipc.server.dataDir, folder, ID), { recursive: true });
      await writeFile(join(ipc.server.dataDir, folder, ID, file), `${folder} bytes`);
    }
    sql(`
      INSERT INTO source_images (id, image_local_path, thumbnail_local_path, original_name, created_at, local_updated_at)
        VALUES ('${ID}', 'images/${ID}/${ID}.png', 'thumbnails/${ID}/${ID}.jpg', 'beach.png', '2024-01-01 00:00:00', '2024-01-01 00:00:00');
      INSERT INTO prompt_chunks (id, source_image_id, category, text_en, created_at, local_updated_at)
        VALUES ('c1', '${ID}', 'SUBJECT', 'Long Hair, soft light', '2024-01-01 00:00:05', '2024-01-01 00:00:05');
      INSERT INTO chunk_tags (chunk_id, tag_key, tag_en) VALUES ('c1', 'long hair', 'Long Hair'), ('c1', 'soft light', 'soft light');
    `);
  });

  it("answers images with absolute paths that the asset handler serves", async () => {
    const result = await ipc.page.evaluate(async (id) => {
      const { commands, unwrapCommandResult, convertFileSrc } = window.quillnookIpc!;
      const found = unwrapCommandResult(
        await commands.searchVaultImagesPaginated({
          personaId: null,
          unmappedOnly: true,
          tags: ["long hair"],
          matchMode: "AND",
          query: "  SOFT light ",
          subjectTypes: ["UNCLASSIFIED"],
          cursor: null,
          limit: 24,
        }),
      );
      const single = unwrapCommandResult(await commands.getSourceImage(id));
      const all = unwrapCommandResult(await commands.listAllSourceImages());
      const image = await fetch(convertFileSrc(single!.imageLocalPath));
      return {
        total: found.totalCount,
        tags: found.tagsByImageId,
        paths: [found.items[0].imageLocalPath, found.items[0].thumbnailLocalPath, all[0].imageLocalPath],
        served: { status: image.status, body: await image.text() },
      };
    }, ID);
    const image = join(ipc.server.dataDir, "images", ID, `${ID}.png`);
    expect(result).toEqual({
      total: 1,
      tags: { [ID]: ["Long Hair", "soft light"] },
      paths: [image, join(ipc.server.dataDir, "thumbnails", ID, `${ID}.jpg`), image],
      served: { status: 200, body: "images bytes" },
    });
  });

  it("leaves everything as it was when a step of the delete fails, and deletes whole later", async () => {
    const persona = await ipc.page.evaluate(async (id) => {
      const { commands, unwrapCommandResult } = window.quillnookIpc!;
      const made = unwrapCommandResult(await commands.createPersona("Ada", null, null, null));
      unwrapCommandResult(await commands.createPersonaSourceImageMapping(made.id, id));
      return made.id;
    }, ID);
    sql("CREATE TRIGGER refuse BEFORE UPDATE ON prompt_chunks BEGIN SELECT RAISE(ABORT, 'injected'); END;");
    const snapshot = () =>
      sql(
        "SELECT * FROM source_images; SELECT * FROM prompt_chunks; SELECT * FROM chunk_tags; SELECT * FROM persona_source_image_mappings;",
      ).toString();
    const before = snapshot();

    const failed = await ipc.page.evaluate(async (id) => {
      const { commands } = window.quillnookIpc!;
      return {
        delete: await commands.deleteSourceImage(id),
        impact: await commands.getSourceImageDeleteImpact(id),
      };
    }, ID);
    expect(failed).toEqual({
      delete: { status: "error", error: "database error: injected" },
      impact: { status: "ok", data: { mappedPersonaNames: ["Ada"], chunkCount: 1 } },
    });
    expect(snapshot()).toBe(before);
    expect(await exists(join(ipc.server.dataDir, "images", ID, `${ID}.png`))).toBe(true);
    expect(await exists(join(ipc.server.dataDir, "thumbnails", ID, `${ID}.jpg`))).toBe(true);

    sql("DROP TRIGGER refuse;");
    const deleted = await ipc.page.evaluate(async (id) => {
      const { commands } = window.quillnookIpc!;
      return {
        delete: await commands.deleteSourceImage(id),
        after: await commands.getSourceImage(id),
        impact: await commands.getSourceImageDeleteImpact(id),
      };
    }, ID);
    expect(deleted).toEqual({
      delete: { status: "ok", data: null },
      after: { status: "ok", data: null },
      impact: { status: "ok", data: { mappedPersonaNames: [], chunkCount: 0 } },
    });
    expect(await exists(join(ipc.server.dataDir, "images", ID, `${ID}.png`))).toBe(false);
    expect(await exists(join(ipc.server.dataDir, "thumbnails", ID, `${ID}.jpg`))).toBe(false);
    expect(sql(`SELECT is_deleted FROM persona_source_image_mappings WHERE persona_id = '${persona}';`).toString().trim()).toBe("1");
  });
});

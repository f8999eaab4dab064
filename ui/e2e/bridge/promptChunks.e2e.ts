import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { useIpcClientPage } from "../support/ipcClientPage";

// A 1×1 PNG: the images these chunks belong to.
const PIXEL_PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", "base64");

describe("chunk commands in Chromium against quillnook-devserver", () => {
  const ipc = useIpcClientPage();
  let fileDir: string;

  beforeAll(async () => {
    fileDir = await mkdtemp(join(tmpdir(), "qn-e2e-files-"));
    await writeFile(join(fileDir, "a.png"), PIXEL_PNG);
    await writeFile(join(fileDir, "b.png"), PIXEL_PNG);
  });

  afterAll(async () => {
    if (fileDir) await rm(fileDir, { recursive: true, force: true });
  });

  it("rolls a bad append back whole, refuses a save on a missing image and deletes idempotently", async () => {
    const outcome = await ipc.page.evaluate(
      async (files) => {
        const { commands, unwrapCommandResult: unwrap } = window.quillnookIpc!;
        const a = unwrap(await commands.importSourceImage(files.a, null, "e2e-a")).id;
        const b = unwrap(await commands.importSourceImage(files.b, null, "e2e-b")).id;
        const chunk = (category: string, textEn: string) => ({ category, textEn, confidence: 0.9 });

        const mine = unwrap(await commands.savePromptChunks(a, [chunk("SUBJECT", "cat"), chunk("STYLE", "ink")]));
        const [theirs] = unwrap(await commands.savePromptChunks(b, [chunk("SUBJECT", "dog")]));
        const append = await commands.appendPromptChunks(
          a,
          [
            { id: mine[0].id, textEn: "cat, tabby" },
            { id: theirs.id, textEn: "dog, puppy" },
          ],
          [chunk("LIGHTING_COLOR", "rim light")],
        );
        const afterAppend = unwrap(await commands.listPromptChunks(a));

        const save = await commands.savePromptChunks("no-such-image", [chunk("SUBJECT", "owl")]);
        const afterSave = [unwrap(await commands.listPromptChunks(a)), unwrap(await commands.listPromptChunks(b))];

        const deletes = [await commands.deletePromptChunk(mine[1].id), await commands.deletePromptChunk(mine[1].id)];
        const afterDelete = unwrap(await commands.listPromptChunks(a)).map((c) => c.id);
        return { a, mine, theirs, append, afterAppend, save, afterSave, deletes, afterDelete };
      },
      { a: join(fileDir, "a.png"), b: join(fileDir, "b.png") },
    );

    expect(outcome.append).toEqual({
      status: "error",
      error: `not found: prompt_chunk ${outcome.theirs.id} not found on source image ${outcome.a}`,
    });
    expect(outcome.afterAppend).toEqual(outcome.mine);
    expect(outcome.save).toEqual({ status: "error", error: "database error: FOREIGN KEY constraint failed" });
    expect(outcome.afterSave).toEqual([outcome.mine, [outcome.theirs]]);
    expect(outcome.deletes).toEqual([
      { status: "ok", data: null },
      { status: "ok", data: null },
    ]);
    expect(outcome.afterDelete).toEqual([outcome.mine[0].id]);
  });
});

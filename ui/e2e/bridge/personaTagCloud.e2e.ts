import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { aggregateTagFrequencies, catalogFrequencies } from "../../src/library/tagCloud";
import { useIpcClientPage } from "../support/ipcClientPage";

// A 1×1 PNG: the images the chunks belong to.
const PIXEL_PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", "base64");

// The back end's count of a persona's tags against the page's own count over the persona's
// chunk list: casing, category, count and order.
describe("a persona's tag cloud in Chromium against quillnook-devserver", () => {
  const ipc = useIpcClientPage();
  let fileDir: string;

  beforeAll(async () => {
    fileDir = await mkdtemp(join(tmpdir(), "qn-e2e-cloud-"));
    for (const name of ["elsewhere", "first", "second"]) await writeFile(join(fileDir, `${name}.png`), PIXEL_PNG);
  });

  afterAll(async () => {
    if (fileDir) await rm(fileDir, { recursive: true, force: true });
  });

  it("equals aggregateTagFrequencies over the persona's chunk list", async () => {
    const outcome = await ipc.page.evaluate(async (dir) => {
      const { commands, unwrapCommandResult: unwrap } = window.quillnookIpc!;
      const chunk = (category: string, textEn: string) => ({ category, textEn, confidence: 1 });
      const image = async (name: string) => unwrap(await commands.importSourceImage(`${dir}/${name}.png`, null, `e2e-${name}`)).id;

      // The library's first chunks of these tags lie outside the persona.
      const elsewhere = await image("elsewhere");
      unwrap(await commands.savePromptChunks(elsewhere, [chunk("ATTIRE", "ZZ Velvet Gown, Silk"), chunk("STYLE", "ghost")]));

      const persona = unwrap(await commands.createPersona("Cloud", null, null, null)).id;
      const first = await image("first");
      const second = await image("second");
      for (const id of [first, second]) unwrap(await commands.createPersonaSourceImageMapping(persona, id));
      const saved = unwrap(
        await commands.savePromptChunks(first, [
          chunk("SUBJECT", "zz velvet gown, silk"),
          chunk("TEXTURE", "SILK, b, \uff21, \u{1F319}, A, B"),
          chunk("STYLE", "Ghost"),
        ]),
      );
      unwrap(await commands.savePromptChunks(second, [chunk("MOOD", "Blue Sky, silk"), chunk("POSE", "BLUE SKY")]));
      unwrap(await commands.deletePromptChunk(saved[2].id));

      return {
        chunks: unwrap(await commands.listPromptChunksByPersona(persona)),
        answer: unwrap(await commands.getPersonaTagFrequencies(persona)),
        catalogue: unwrap(await commands.getTagCatalog(persona)),
      };
    }, fileDir);

    const expected = aggregateTagFrequencies(outcome.chunks);
    expect(outcome.answer.map(({ tagEn, count, category }) => ({ tag: tagEn, count, category }))).toEqual(expected);
    expect(catalogFrequencies(outcome.answer)).toEqual(expected);
    expect(expected).toContainEqual({ tag: "zz velvet gown", count: 1, category: "SUBJECT" });
    expect(expected).toContainEqual({ tag: "silk", count: 3, category: "SUBJECT" });
    expect(expected).toContainEqual({ tag: "Blue Sky", count: 2, category: "MOOD" });
    expect(expected.map((entry) => entry.tag)).not.toContain("Ghost");
    // The catalogue keeps the library's first casing and category in every scope.
    expect(outcome.catalogue).toContainEqual({ tagKey: "silk", tagEn: "Silk", category: "ATTIRE", count: 3 });
  });
});

// A long chunk's chips in the inspector, in Chromium against quillnook-devserver: after "Show all"
// they come in as the user scrolls or tabs towards them, and flow as one run of full rows.
import { execFile } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { artifactPath } from "../support/artifacts";
import { invokeCommand, useAppPage } from "../support/appPage";
import { inspector, quiet } from "../support/ui";

const run = promisify(execFile);
let folder: string;

beforeAll(async () => {
  folder = await mkdtemp(join(tmpdir(), "qn-chips-"));
});

afterAll(async () => {
  if (folder) await rm(folder, { recursive: true, force: true });
});

describe("a long chunk in the inspector", () => {
  const app = useAppPage({ onboarded: true, viewport: { width: 1440, height: 900 } });

  it("shows all its tags as one run of full rows, each next one reached by scrolling or by Tab", async () => {
    const path = join(folder, "long.jpg");
    await run("vips", ["gaussnoise", path, "640", "480"]);
    const imported = await invokeCommand(app.server, "import_source_image", {
      sourcePath: path,
      initialPersonaId: null,
      importId: randomUUID(),
    });
    const image = imported.data as { id: string };
    // Tags of uneven widths, so that a row cut short where one batch of chips ends shows.
    const tags = Array.from({ length: 1200 }, (_, i) => `t${i}${"w".repeat((i * 7) % 11)}`);
    const saved = await invokeCommand(app.server, "save_prompt_chunks", {
      sourceImageId: image.id,
      chunks: [{ category: "SUBJECT", textEn: tags.join(", "), confidence: 0.9 }],
    });
    expect(saved.status).toBe("ok");
    const { page } = app;
    await page.goto(app.server.url);
    const modal = await inspector(page).open(image.id);
    const chunk = modal.locator(".chunk-editor");
    const chips = chunk.locator(".tag-chip");
    const showAll = chunk.getByRole("button", { name: "Show all 1,200 tags" });
    await showAll.waitFor();
    const first = await chips.count();
    expect(first).toBeLessThan(tags.length);
    // From the keyboard: the button goes, and the keyboard goes on at the first chip it brought.
    await showAll.focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.tag)).toBe(tags[first]);

    // A keyboard user at the last chip in the page finds the next one there by the next Tab.
    await expect.poll(() => chips.count()).toBeGreaterThan(first);
    const shown = await chips.count();
    await chips.nth(shown - 1).focus();
    await expect.poll(() => chips.count()).toBeGreaterThan(shown);
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.tag)).toBe(tags[shown]);

    // Scrolling on brings in the rest.
    await expect
      .poll(async () => {
        await chunk.evaluate((node) => {
          let scroller = node.parentElement;
          while (scroller && !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
          scroller!.scrollTop = scroller!.scrollHeight;
        });
        return chips.count();
      })
      .toBe(tags.length);
    expect(await chips.evaluateAll((nodes) => nodes.map((node) => node.getAttribute("data-tag")))).toEqual(tags);

    // Every row but the last is full: the next row's first chip would not have fit at its end.
    const shortRows = await chips.evaluateAll((nodes) => {
      const rows: Element[][] = [];
      for (const chip of nodes) {
        // A chip with a basket half is laid out as the pair.
        const item = chip.closest(".tag-chip-split") ?? chip;
        const row = rows[rows.length - 1];
        if (row && Math.abs(row[0]!.getBoundingClientRect().top - item.getBoundingClientRect().top) < 1) row.push(item);
        else rows.push([item]);
      }
      return rows.slice(0, -1).flatMap((row, i) => {
        const last = row[row.length - 1]!;
        const box = last.parentElement!;
        const room = box.getBoundingClientRect().right - last.getBoundingClientRect().right;
        const gap = parseFloat(getComputedStyle(box).columnGap) || 0;
        return room >= gap + rows[i + 1]![0]!.getBoundingClientRect().width ? [`row ${i} leaves ${room.toFixed(0)} px`] : [];
      });
    });
    expect(shortRows).toEqual([]);

    // Where the first screenful ends and the chips shown on asking begin.
    await chips.nth(first).evaluate((node) => node.scrollIntoView({ block: "center" }));
    await quiet(page);
    await page.screenshot({ path: artifactPath("inspector-long-chunk.png") });
  });
});

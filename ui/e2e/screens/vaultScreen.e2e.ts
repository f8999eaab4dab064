// The vault screen as a newcomer uses it, in Chromium against quillnook-devserver: by keyboard
// alone, and clearing the search with the field's own clear button.
import { execFile } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { invokeCommand, useAppPage } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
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

const imageCount = async (server: Devserver) => ((await invokeCommand(server, "list_all_source_images")).data as unknown[]).length;

describe.skipIf(!process.env.QN_DEVSERVER)("the vault screen in Chromium against quillnook-devserver", () => {
  const app = useAppPage({ onboarded: true, viewport: { width: 1440, height: 900 } });

  async function openVault(cards: number) {
    await app.page.goto(app.server.url);
    await expect.poll(() => gallery(app.page).cards().count(), { timeout: 20_000 }).toBe(cards);
  }

  /**
   * What the focused element looks like once transitions have run: whether it can be seen (its
   * own and its ancestors' opacity, a box of some size inside the window) and whether it has a
   * focus ring (an outline or a ring shadow on it or on its card).
   */
  async function focused() {
    const page = app.page;
    await page.waitForFunction(() => !document.getAnimations().some((animation) => animation instanceof CSSTransition));
    return page.evaluate(() => {
      const element = document.activeElement as HTMLElement | null;
      if (!element || element === document.body) return null;
      let opacity = 1;
      for (let node: HTMLElement | null = element; node; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
      const box = element.getBoundingClientRect();
      const style = getComputedStyle(element);
      const inWindow = box.width > 0 && box.height > 0 && box.bottom > 0 && box.right > 0 && box.top < innerHeight && box.left < innerWidth;
      const ringOf = (node: Element | null) => {
        if (!node) return false;
        const own = getComputedStyle(node);
        return (own.outlineStyle !== "none" && parseFloat(own.outlineWidth) > 0) || own.boxShadow !== "none";
      };
      return {
        what: `${element.tagName.toLowerCase()} "${element.getAttribute("aria-label") ?? element.textContent?.trim().slice(0, 30)}"`,
        label: element.getAttribute("aria-label"),
        inGrid: element.closest(".justified-grid") !== null,
        cardId: element.closest<HTMLElement>(".source-card")?.dataset.imageId ?? null,
        seen: opacity > 0.9 && style.visibility === "visible" && inWindow,
        ring: ringOf(element) || ringOf(element.closest(".source-card")),
      };
    });
  }

  it("reaches the cards by keyboard alone: every stop can be seen, Enter and Space open the inspector", async () => {
    const files = await makePictures("key", 6);
    await importAll(app.server, files);
    await openVault(6);
    const page = app.page;

    // Tab from the top of the page into the grid; every control that takes focus on the way shows.
    let stop = await focused();
    let presses = 0;
    for (; presses < 200 && !stop?.inGrid; presses++) {
      await page.keyboard.press("Tab");
      stop = await focused();
      expect(stop?.seen, `Tab ${presses + 1} focused ${stop?.what}, which cannot be seen`).toBe(true);
    }
    expect(stop?.inGrid, "Tab never reached the grid").toBe(true);
    // The first stop in the grid opens a card: named by its image, with a ring.
    expect(stop!.cardId).not.toBeNull();
    const names = new Map(
      await page
        .locator(".source-card")
        .evaluateAll((cards) =>
          cards.map((card) => [(card as HTMLElement).dataset.imageId!, card.querySelector("img")?.alt ?? ""] as const),
        ),
    );
    expect(stop!.label).toBe(names.get(stop!.cardId!));
    expect(stop!.ring).toBe(true);
    await page.screenshot({ path: artifactPath("vault-keyboard-focused-card.png") });

    for (const key of ["Enter", " "]) {
      await page.keyboard.press(key);
      await page.getByRole("dialog", { name: stop!.label! }).waitFor();
      await page.keyboard.press("Escape");
      await expect.poll(() => page.locator(".inspector-modal").count()).toBe(0);
      // Focus goes back to the card that opened it.
      expect((await focused())?.cardId).toBe(stop!.cardId);
    }

    // On through the grid: the delete button shows itself while it has focus, and Enter on it
    // asks first.
    const seenLabels: string[] = [];
    for (let press = 0; press < 12; press++) {
      await page.keyboard.press("Tab");
      const next = await focused();
      if (!next?.inGrid) break;
      expect(next.seen, `${next.what} took focus without showing`).toBe(true);
      expect(next.ring, `${next.what} has no focus ring`).toBe(true);
      seenLabels.push(next.label ?? "");
    }
    expect(seenLabels).toContain("Delete image");
    while ((await focused())?.label !== "Delete image") await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: "Delete image" });
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    expect(await imageCount(app.server)).toBe(6);
  });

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

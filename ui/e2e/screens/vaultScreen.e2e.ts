// The vault screen as a newcomer uses it, in Chromium against quillnook-devserver: by keyboard
// alone, clearing the search with the field's own clear button, and dropping a batch of files on
// a library that already has images.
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
import { dropFiles, gallery, inspector, quiet, waitForDropTarget } from "../support/ui";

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

const allImageIds = async (server: Devserver) =>
  ((await invokeCommand(server, "list_all_source_images")).data as { id: string }[]).map((image) => image.id);
const imageCount = async (server: Devserver) => (await allImageIds(server)).length;

/** What the gallery showed in one animation frame of an import. */
interface ImportFrame {
  /** Entries the grid is given: pending imports and loaded images. */
  pending: number;
  images: number;
  /** Cards of either kind inside the gallery's viewport. */
  cardsInView: number;
  /** The tallest band of the viewport's share of the grid that no card covers, in pixels. */
  widestGap: number;
  /** Cards of images that were there before the drop inside the viewport. */
  earlierInView: number;
  /** The grid's opacity, its ancestors' included. */
  opacity: number;
  /** Where the test held the gallery: at its top, on its way down, or scrolled to the earlier images. */
  phase: "top" | "scrolling" | "scrolled";
  /** The scroller's position and height, and the first card in view: what a failure needs told. */
  scrollTop: number;
  scrollHeight: number;
  firstInView: string;
}

/**
 * Samples the gallery every animation frame until `stop` is called on the window; read with
 * `importFrames`. `earlier` are the ids of the images there before the drop.
 */
function sampleImportFrames(earlier: string[]) {
  const state = { frames: [] as ImportFrame[], sampling: true, phase: "top" as ImportFrame["phase"] };
  (window as unknown as { importFrames: typeof state }).importFrames = state;
  const before = new Set(earlier);
  const main = document.querySelector(".app-main")!;
  const sample = () => {
    if (!state.sampling) return;
    requestAnimationFrame(sample);
    const body = document.querySelector<HTMLElement>(".gallery-body");
    const grid = document.querySelector<HTMLElement>(".justified-grid");
    if (!body || !grid) return;
    const view = main.getBoundingClientRect();
    const marker = grid.querySelector<HTMLElement>(":scope > [aria-hidden]:last-of-type");
    const gridBox = grid.getBoundingClientRect();
    const top = Math.max(view.top, gridBox.top);
    const bottom = Math.min(view.bottom, marker ? marker.getBoundingClientRect().top : gridBox.bottom);
    const boxes = Array.from(grid.querySelectorAll<HTMLElement>(".source-card, .pending-import-card"), (card) => ({
      card,
      box: card.getBoundingClientRect(),
    }))
      .filter(({ box }) => box.height > 0 && box.bottom > view.top && box.top < view.bottom)
      .sort((a, b) => a.box.top - b.box.top || a.box.left - b.box.left);
    // The bands of the visible grid that cards cover, merged top to bottom.
    let covered = top;
    let widestGap = 0;
    for (const { box } of boxes) {
      widestGap = Math.max(widestGap, Math.min(box.top, bottom) - covered);
      covered = Math.max(covered, box.bottom);
    }
    widestGap = Math.max(widestGap, bottom - covered);
    let opacity = 1;
    for (let node: HTMLElement | null = grid; node; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
    state.frames.push({
      pending: Number(body.dataset.pendingEntries),
      images: Number(body.dataset.imageEntries),
      cardsInView: boxes.length,
      widestGap: Math.round(widestGap),
      earlierInView: boxes.filter(({ card }) => before.has(card.dataset.imageId ?? "")).length,
      opacity,
      phase: state.phase,
      scrollTop: Math.round(main.scrollTop),
      scrollHeight: main.scrollHeight,
      firstInView: boxes[0]?.card.textContent?.slice(0, 24) ?? "",
    });
  };
  requestAnimationFrame(sample);
}

describe("the vault screen in Chromium against quillnook-devserver", () => {
  const app = useAppPage({ onboarded: true, viewport: { width: 1440, height: 900 } });

  async function openVault(cards: number) {
    await app.page.goto(app.server.url);
    await expect.poll(() => gallery(app.page).cards().count()).toBe(cards);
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

  it("takes the Category row as one Tab stop, moved along by the arrows: at most 10 stops from the search to the first card with every type", async () => {
    const types = ["PHOTO_PERSON", "ANIME_PERSON", "ANIMAL_CREATURE", "OBJECT_PRODUCT", "SCENERY_ARCH", "DIGITAL_3D", "TYPOGRAPHY_LOGO"];
    const files = await makePictures("types", types.length + 1);
    await importAll(app.server, files);
    const ids = await allImageIds(app.server);
    for (const [n, subjectType] of types.entries()) {
      const reply = await invokeCommand(app.server, "update_source_image_subject_type", { id: ids[n], subjectType, source: "user" });
      expect(reply.status).toBe("ok");
    }
    const chunk = { category: "SUBJECT", textEn: "misty harbor, quiet dawn", confidence: 1 };
    expect((await invokeCommand(app.server, "create_prompt_chunk", { sourceImageId: ids[0], input: chunk })).status).toBe("ok");
    await openVault(types.length + 1);
    const page = app.page;
    const row = page.getByRole("group", { name: "Category" });
    // "All", the seven types and the unclassified image.
    await expect.poll(() => row.getByRole("button").count()).toBe(types.length + 2);
    await page
      .getByRole("region", { name: "Tag cloud" })
      .getByRole("button", { name: /misty harbor/ })
      .first()
      .waitFor();

    await page.getByRole("searchbox").focus();
    const stops: string[] = [];
    for (let press = 0; press < 30; press++) {
      await page.keyboard.press("Tab");
      const stop = await focused();
      stops.push(stop?.what ?? "nothing");
      if (stop?.inGrid) break;
    }
    expect((await focused())?.inGrid, stops.join(" → ")).toBe(true);
    expect(stops.length, stops.join(" → ")).toBeLessThanOrEqual(10);
    expect(stops.filter((stop) => stop.includes("All")).length, stops.join(" → ")).toBe(1);

    // Into the row, the arrows move along it and Tab leaves it at once.
    while (!(await focused())?.what.includes("All")) await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("ArrowRight");
    const second = await row.getByRole("button").nth(1).textContent();
    expect((await focused())?.what).toContain(second!.slice(0, 10));
    await page.keyboard.press("Tab");
    expect(await row.evaluate((group) => group.contains(document.activeElement))).toBe(false);
    // Back into the row, the chip last focused takes the stop.
    await page.keyboard.press("Shift+Tab");
    expect((await focused())?.what).toContain(second!.slice(0, 10));
  });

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

    const inInspector = () => page.evaluate(() => document.activeElement?.closest(".inspector-modal") !== null);
    for (const key of ["Enter", " "]) {
      await page.keyboard.press(key);
      await page.getByRole("dialog", { name: stop!.label! }).waitFor();
      // The inspector takes the focus, and Tab goes round inside it, never to the cards behind.
      await expect.poll(inInspector).toBe(true);
      const visited = new Set<string>();
      for (let press = 0; press < 25; press++) {
        await page.keyboard.press(key === "Enter" ? "Tab" : "Shift+Tab");
        const where = await focused();
        expect(await inInspector(), `Tab ${press + 1} left the inspector for ${where?.what}`).toBe(true);
        visited.add(where?.what ?? "");
      }
      // It went round: the close button and the zoom controls were among the stops.
      expect([...visited].some((what) => what.includes('"Close"'))).toBe(true);
      expect([...visited].some((what) => what.includes('"Zoom in"'))).toBe(true);
      if (key === "Enter") await page.screenshot({ path: artifactPath("vault-keyboard-inspector-focus.png") });
      await page.keyboard.press("Escape");
      await expect.poll(() => page.locator(".inspector-modal").count()).toBe(0);
      // Focus goes back to the card that opened it.
      expect((await focused())?.cardId).toBe(stop!.cardId);
    }

    // On through the grid, one stop per card: the delete button is no stop of its own. From its
    // card → reaches it, showing itself with a ring, and Enter on it asks first.
    const seenLabels: string[] = [];
    for (let press = 0; press < 12; press++) {
      await page.keyboard.press("Tab");
      const next = await focused();
      if (!next?.inGrid) break;
      expect(next.seen, `${next.what} took focus without showing`).toBe(true);
      expect(next.ring, `${next.what} has no focus ring`).toBe(true);
      seenLabels.push(next.label ?? "");
    }
    expect(seenLabels.length).toBe(5);
    expect(seenLabels).not.toContain("Delete image");
    while ((await focused())?.cardId !== stop!.cardId) await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("ArrowRight");
    const onDelete = await focused();
    expect([onDelete?.label, onDelete?.cardId, onDelete?.seen, onDelete?.ring]).toEqual(["Delete image", stop!.cardId, true, true]);
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: "Delete image" });
    await dialog.waitFor();
    // It names the image it deletes, and the safe answer has the focus.
    expect(await dialog.textContent()).toContain(`Image to delete: ${stop!.label}`);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Cancel");
    await page.screenshot({ path: artifactPath("vault-keyboard-delete-dialog.png") });
    await page.keyboard.press("Enter");
    await expect.poll(() => dialog.count()).toBe(0);
    // Delete on the card itself asks the same.
    while ((await focused())?.cardId !== stop!.cardId || (await focused())?.label === "Delete image")
      await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("Delete");
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    expect(await imageCount(app.server)).toBe(6);
  });

  it("reaches the first card from the search field in at most 10 Tab stops past a 60-tag cloud", async () => {
    const files = await makePictures("cloud", 6);
    await importAll(app.server, files);
    const ids = await allImageIds(app.server);
    for (const [n, sourceImageId] of ids.entries()) {
      const tags = Array.from({ length: 10 }, (_, k) => `cloud tag ${String(n * 10 + k).padStart(2, "0")}`);
      const saved = await invokeCommand(app.server, "save_prompt_chunks", {
        sourceImageId,
        chunks: [{ category: "SUBJECT", textEn: tags.join(", "), confidence: 0.9 }],
      });
      expect(saved.status).toBe("ok");
    }
    await openVault(6);
    const page = app.page;
    await expect.poll(() => page.locator("[data-testid=tag-cloud] .tag-chip").count()).toBe(60);

    await page.getByRole("searchbox", { name: "Search" }).focus();
    let stop = await focused();
    let stops = 0;
    const path: string[] = [];
    for (; stops < 100 && !stop?.inGrid; stops++) {
      await page.keyboard.press("Tab");
      stop = await focused();
      path.push(stop?.what ?? "nothing");
      expect(stop?.seen, `Tab ${stops + 1} focused ${stop?.what}, which cannot be seen`).toBe(true);
    }
    console.log(`Tab stops from the search field to the first card: ${stops} (${path.join(" → ")})`);
    expect(stop?.inGrid, "Tab never reached the grid").toBe(true);
    expect(stops).toBeLessThanOrEqual(10);

    // The cloud is one stop: arrows move among its chips, and the chip's own key fills the basket.
    await page.keyboard.press("Shift+Tab");
    while (!(await page.evaluate(() => document.activeElement?.classList.contains("tag-chip")))) await page.keyboard.press("Shift+Tab");
    const chipTag = () => page.evaluate(() => (document.activeElement as HTMLElement).dataset.tag);
    const first = await chipTag();
    await page.keyboard.press("ArrowRight");
    const second = await chipTag();
    expect(second).not.toBe(first);
    await page.keyboard.press("+");
    const half = page.locator(".tag-chip-split", { has: page.locator(`[data-tag="${second}"]`) }).locator(".tag-chip-basket-half");
    await expect.poll(() => half.getAttribute("aria-pressed")).toBe("true");
    expect(await chipTag()).toBe(second);
    await page.screenshot({ path: artifactPath("vault-keyboard-tag-cloud.png") });
  });

  it("draws the inspector, the basket and a select menu opaque over the pictures in both themes", async () => {
    const files = await makePictures("glass", 6);
    await importAll(app.server, files);
    await openVault(6);
    const page = app.page;
    const [id] = await allImageIds(app.server);
    const modal = await inspector(page).open(id!);
    await modal.waitFor();
    const basket = page.getByRole("button", { name: /^Open prompt basket/ });
    await basket.click();
    const dock = page.locator(".prompt-dock");
    await dock.waitFor();
    await modal.locator(".custom-select-trigger").first().click();
    const menu = page.locator(".custom-select-menu");
    await menu.waitFor();
    // What each surface paints, its ancestors' opacity included: nothing of the page shows through.
    const alphaOf = (locator: typeof menu) =>
      locator.evaluate((element) => {
        const [, , , alpha = "1"] = getComputedStyle(element).backgroundColor.match(/[\d.]+/g) ?? [];
        let opacity = Number(alpha);
        for (let node: Element | null = element; node; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
        return opacity;
      });
    for (const theme of ["dark", "light"] as const) {
      await page.evaluate((value) => document.documentElement.setAttribute("data-theme", value), theme);
      await page.waitForFunction(() => !document.getAnimations().some((animation) => animation instanceof CSSTransition));
      expect([await alphaOf(modal), await alphaOf(dock), await alphaOf(menu)]).toEqual([1, 1, 1]);
      await page.screenshot({ path: artifactPath(`opaque-surfaces-${theme}.png`) });
    }
  });

  it("shows every image again when the search field's own clear button empties it", async () => {
    await importAll(app.server, await makePictures("clear", 3));
    await openVault(3);
    const page = app.page;
    const field = page.getByLabel("Search");
    await field.fill("nothing-is-called-this");
    // Typing alone commits nothing; Enter does.
    await quiet(page);
    expect(await gallery(page).cards().count()).toBe(3);
    await field.press("Enter");
    await page.getByText("No images match the current filters.").waitFor();

    // The cancel button sits at the right end of the field, inside its padding.
    const box = (await field.boundingBox())!;
    const paddingRight = await field.evaluate((element) => parseFloat(getComputedStyle(element).paddingRight));
    await page.mouse.click(box.x + box.width - paddingRight - 6, box.y + box.height / 2);
    expect(await field.inputValue()).toBe("");
    await expect.poll(() => gallery(page).cards().count()).toBe(3);
    expect(await page.getByText("No images match the current filters.").count()).toBe(0);
  });

  // At the top the pending cards fill the view; scrolled down, the images that were there before
  // sit below them and stay in view while every finished import reloads the pages.
  it.each([
    { dropped: 11, before: 8, scrolled: false },
    { dropped: 45, before: 12, scrolled: false },
    { dropped: 45, before: 12, scrolled: true },
  ])(
    "keeps the gallery filled through a $dropped-file drop on $before images (scrolled to them: $scrolled)",
    async ({ dropped, before, scrolled }) => {
      const tag = `${dropped}-${scrolled ? "scrolled" : "top"}`;
      await importAll(app.server, await makePictures(`kept${tag}`, before));
      // Images are ordered by a creation time in whole seconds: the new ones come in a later
      // second, so all of them sort ahead of the earlier ones.
      const imported = Date.now();
      const files = await makePictures(`drop${tag}`, dropped);
      await openVault(before);
      await waitForDropTarget(app.page, app.server, join(folder, "ready.probe"));
      const page = app.page;
      const main = page.locator(".app-main");
      const earlier = await allImageIds(app.server);
      await page.evaluate(sampleImportFrames, earlier);

      await page.waitForTimeout(Math.max(0, imported + 1100 - Date.now()));
      await dropFiles(app.server, files);
      await expect.poll(() => imageCount(app.server), { interval: 100 }).toBeGreaterThanOrEqual(before + 2);
      const setPhase = (phase: ImportFrame["phase"]) =>
        page.evaluate((next) => {
          (window as unknown as { importFrames: { phase: string } }).importFrames.phase = next;
        }, phase);
      if (scrolled) {
        // Down past the pending cards and the new images to the images that were there before:
        // half a screen at a time until one is mounted, then the first of them to the top of the
        // view. Cards are mounted again as the rows change, so each step finds them afresh.
        await setPhase("scrolling");
        const reached = () =>
          main.evaluate((element, ids) => {
            const view = element.getBoundingClientRect();
            const first = Array.from(element.querySelectorAll<HTMLElement>(".source-card"))
              .find((card) => ids.includes(card.dataset.imageId ?? ""))
              ?.getBoundingClientRect();
            if (!first) {
              element.scrollBy(0, element.clientHeight * 0.5);
              return false;
            }
            const atEnd = element.scrollTop + element.clientHeight >= element.scrollHeight - 1;
            if (Math.abs(first.top - view.top) < 2 || (atEnd && first.top < view.bottom)) return true;
            element.scrollBy(0, first.top - view.top);
            return false;
          }, earlier);
        await expect.poll(reached, { interval: 50 }).toBe(true);
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        await setPhase("scrolled");
      }
      await page.screenshot({ path: artifactPath(`vault-import-${tag}-in-progress.png`) });
      await expect.poll(() => imageCount(app.server), { interval: 250 }).toBe(before + dropped);
      await expect.poll(() => page.locator(".pending-import-card").count()).toBe(0);
      await quiet(page);
      const frames = await page.evaluate(() => {
        const state = (window as unknown as { importFrames: { frames: ImportFrame[]; sampling: boolean } }).importFrames;
        state.sampling = false;
        return state.frames;
      });

      const during = frames.filter((frame) => frame.pending > 0);
      expect(during.length, "frames sampled while imports were pending").toBeGreaterThan(10);
      // The frame found, with the five before it: what led to it.
      const first = (found: ImportFrame | undefined) => {
        if (!found) return "none";
        const at = frames.indexOf(found);
        const from = Math.max(0, at - 5);
        return frames
          .slice(from, at + 1)
          .map((frame, k) => JSON.stringify({ at: from + k, ...frame }))
          .join("\n");
      };
      // Never an empty area while the gallery stands still: some card is in view, no band the
      // height of a row is bare, the grid is not faded out.
      const blank = frames.find(
        (frame) =>
          frame.phase !== "scrolling" &&
          frame.pending + frame.images > 0 &&
          (frame.cardsInView === 0 || frame.widestGap > 120 || frame.opacity < 0.9),
      );
      expect(first(blank), "first frame with a blank gallery").toBe("none");
      // Nothing loaded leaves while the pages reload, and each finished import swaps its pending
      // card for its image in one render, so the cards after them keep their places. A reload
      // for a thumbnail can bring an image an instant before its import's answer: then, for a few
      // of the imports, the image and its pending card show together for a moment.
      const made = before + dropped;
      const after = frames.slice(frames.findIndex((frame) => frame.pending > 0));
      const fewer = after.find((frame) => frame.pending + frame.images < made);
      expect(first(fewer), "first frame with fewer entries than the drop made").toBe("none");
      const twice = after.filter(
        (frame, at) => frame.pending + frame.images > made && (at === 0 || after[at - 1]!.pending + after[at - 1]!.images === made),
      );
      expect(twice.length, "imports whose image showed beside its pending card").toBeLessThanOrEqual(Math.ceil(dropped / 5));
      expect(first(after.find((frame) => frame.pending + frame.images > made + 1)), "first frame with two entries too many").toBe("none");
      // Scrolled to them, the earlier images stay in view.
      const gone = frames.find((frame) => frame.phase === "scrolled" && frame.earlierInView === 0);
      expect(first(gone), "first frame without an earlier image in view").toBe("none");
    },
    240_000,
  );
});

describe("the vault on a 2x screen in Chromium against quillnook-devserver", () => {
  const app = useAppPage({ onboarded: true, viewport: { width: 1440, height: 900 }, deviceScaleFactor: 2 });

  // The thumbnails are 512 px on their longer side: at 2x they cover 256 CSS pixels, and a card
  // drawn wider than that (the two-column view draws landscapes about 500 px wide) would be soft.
  it.each(["large", "normal", "compact"])(
    "draws no thumbnail across more device pixels than it has, at the %s density",
    async (density) => {
      const files = await makePictures(`sharp-${density}`, 6);
      await importAll(app.server, files);
      const page = app.page;
      await page.addInitScript((value) => localStorage.setItem("gallery-density", value), density);
      await page.goto(app.server.url);
      const pictures = page.locator(".justified-grid img");
      // Every picture that has a thumbnail shows it (the big ones of the mix get one).
      const shown = () =>
        pictures.evaluateAll((images) =>
          images.map((image) => {
            const picture = image as HTMLImageElement;
            const box = picture.getBoundingClientRect();
            return {
              thumbnail: picture.currentSrc.includes("thumbnails"),
              loaded: picture.complete && picture.naturalWidth > 0,
              devicePixels: Math.round(box.width * devicePixelRatio),
              naturalWidth: picture.naturalWidth,
            };
          }),
        );
      await expect.poll(async () => (await shown()).filter((picture) => picture.thumbnail && picture.loaded).length).toBe(3);
      const soft = (await shown()).filter((picture) => picture.thumbnail && picture.devicePixels > picture.naturalWidth + 1);
      await page.screenshot({ path: artifactPath(`vault-2x-${density}.png`) });
      expect(soft).toEqual([]);
    },
  );
});

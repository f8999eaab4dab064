// The library screens in Chromium against quillnook-devserver, on a library of real pictures
// made by libvips and imported through the commands: the galleries, the image cards, the persona
// screens and the inspector. Screenshots of the vault, a persona view and the inspector are kept.
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page, Request } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { THUMBNAILS_READY_EVENT } from "../../src/ipc/events";
import { invokeCommand, useAppPage } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import type { Devserver } from "../support/devserver";
import { buildLibraryFixture, insertImageRows, sql, type LibraryFixture } from "../support/libraryFixture";
import { animationsDone, gallery, inspector as inspectorOf, quiet, settle, sidebar, subscribed } from "../support/ui";

const VIEWPORT = { width: 1440, height: 900 };

describe("library screens in Chromium against quillnook-devserver", () => {
  // The tests build on each other's library: one devserver and page for the block.
  const app = useAppPage({ onboarded: true, viewport: VIEWPORT, per: "block" });
  let server: Devserver;
  let fileDir: string;
  let fixture: LibraryFixture;
  let page: Page;
  let failures: string[];

  beforeAll(async () => {
    ({ server, page, pageErrors: failures } = app);
    fileDir = await mkdtemp(join(tmpdir(), "qn-e2e-library-"));
    await page.goto(server.url);
  });

  afterAll(async () => {
    if (fileDir) await rm(fileDir, { recursive: true, force: true });
  });

  it("shows the empty states of an empty library", async () => {
    await page.getByText("No reference images yet.").waitFor();
    expect(await page.getByText("Drag images here, or click [+ Add Images] in the top right to add some.").isVisible()).toBe(true);
    await sidebar(page).row("Inbox").click();
    await page.getByText("Nothing unlinked — every image is attached to at least one persona.").waitFor();
    await page.getByLabel("Search").fill("anything");
    await page.getByLabel("Search").press("Enter");
    await page.getByText("No images match the current filters.").waitFor();
    await sidebar(page).row("All Vault").click();
    // All Vault and the Inbox share one scope: the query is still set there.
    await page.getByText("No images match the current filters.").waitFor();
    expect(await page.getByText("No reference images yet.").count()).toBe(0);
  });

  describe("on a library of 60 pictures", () => {
    beforeAll(async () => {
      fixture = await buildLibraryFixture(server, fileDir);
      await page.reload();
    }, 300_000);

    it("loads each card's thumbnail, shows a placeholder for the large file and the tag count", async () => {
      await expect.poll(() => gallery(page).cards().count()).toBeGreaterThan(0);
      const seen = new Map<string, { id: string; src: string; width: number; height: number }>();
      await gallery(page).scrollThrough(async () => {
        const loaded = await page.locator(".source-card img").evaluateAll(async (images) => {
          await Promise.all(
            (images as HTMLImageElement[]).map((image) =>
              image.complete ? null : new Promise((done) => image.addEventListener("load", done, { once: true })),
            ),
          );
          return (images as HTMLImageElement[]).map((image) => ({
            id: image.closest<HTMLElement>(".source-card")!.dataset.imageId!,
            src: decodeURIComponent(image.currentSrc),
            width: image.naturalWidth,
            height: image.naturalHeight,
          }));
        });
        for (const picture of loaded) seen.set(picture.id, picture);
      });
      const pictures = [...seen.values()];
      expect(pictures).toHaveLength(59);
      for (const picture of pictures) {
        const image = fixture.images.find((candidate) => candidate.id === picture.id)!;
        expect(picture.src, image.name).toContain(`/thumbnails/${image.id}/${image.id}.jpg`);
        expect(Math.max(picture.width, picture.height), image.name).toBe(512);
        if (image.width >= image.height && image !== fixture.exifImage) expect(picture.width, image.name).toBe(512);
      }
      const turned = pictures.find((picture) => picture.id === fixture.exifImage.id)!;
      expect([turned.width, turned.height]).toEqual([384, 512]);

      const bytes = Number(sql(server, `SELECT file_size_bytes FROM source_images WHERE id = '${fixture.largeImage.id}';`));
      expect(bytes).toBeGreaterThan(15 * 1024 * 1024);
      await gallery(page).reveal(fixture.largeImage.id);
      expect(await gallery(page).card(fixture.largeImage.id).locator("button").first().innerText()).toBe(
        `Preview unavailable\n(${(bytes / 1_048_576).toFixed(1)} MB)`,
      );
      for (const [image, count] of [
        [fixture.images[5]!, 3],
        [fixture.images[6]!, 5],
        [fixture.richImage, 23],
      ] as const) {
        await gallery(page).reveal(image.id);
        expect(await gallery(page).card(image.id).locator(".source-card-caption").innerText()).toMatch(new RegExp(` · ${count} tags$`));
      }
      await page.locator(".app-main").evaluate((element) => element.scrollTo(0, 0));
      await quiet(page);
      await page.screenshot({ path: artifactPath("library-vault.png") });
    });

    it("counts subject types as the database groups them and narrows by tags in both match modes", async () => {
      const grouped = Object.fromEntries(
        sql(
          server,
          "SELECT type || '=' || count(*) FROM (SELECT coalesce(subject_type, 'UNCLASSIFIED') AS type FROM source_images WHERE is_deleted = 0) GROUP BY type;",
        )
          .split("\n")
          .map((line) => line.split("=")),
      );
      const labels: Record<string, string> = {
        PHOTO_PERSON: "Photo Person",
        ANIME_PERSON: "Anime",
        ANIMAL_CREATURE: "Creature",
        OBJECT_PRODUCT: "Product",
        SCENERY_ARCH: "Scenery",
        DIGITAL_3D: "Digital 3D",
        TYPOGRAPHY_LOGO: "Graphic",
        UNCLASSIFIED: "Unclassified",
      };
      const chips = await page.getByRole("group", { name: "Category" }).locator("button").allTextContents();
      expect(chips).toEqual(["All60", ...Object.keys(labels).map((type) => `${labels[type]}${grouped[type]}`)]);

      const tagged = (tags: string[], mode: "AND" | "OR") => {
        const list = tags.map((tag) => `'${tag}'`).join(", ");
        const having = mode === "AND" ? `HAVING count(DISTINCT t.tag_key) = ${tags.length}` : "";
        return Number(
          sql(
            server,
            `SELECT count(*) FROM (SELECT c.source_image_id FROM chunk_tags t JOIN prompt_chunks c ON c.id = t.chunk_id
               WHERE c.is_deleted = 0 AND t.tag_key IN (${list}) GROUP BY c.source_image_id ${having});`,
          ),
        );
      };
      const expectGallery = async (tags: string[], mode: "AND" | "OR") => {
        const expected = tagged(tags, mode);
        await expect.poll(async () => (await gallery(page).ids()).size).toBe(expected);
      };
      const cloud = page.getByTestId("tag-cloud");
      await cloud.getByRole("button", { name: /^soft light/ }).click();
      await expectGallery(["soft light"], "AND");
      expect(tagged(["soft light"], "AND")).toBe(30);
      await cloud.getByRole("button", { name: /^bold light/ }).click();
      await expectGallery(["soft light", "bold light"], "AND");
      expect(tagged(["soft light", "bold light"], "AND")).toBe(1);
      await page.getByRole("button", { name: "Match any (OR)" }).click();
      await expectGallery(["soft light", "bold light"], "OR");
      expect(await page.getByRole("button", { name: "Match any (OR)" }).isDisabled()).toBe(true);
      await page.getByRole("button", { name: "Match all (AND)" }).click();
      await expectGallery(["soft light", "bold light"], "AND");
      await page.getByRole("button", { name: "Clear all", exact: true }).click();
      await expect.poll(async () => (await gallery(page).ids()).size).toBe(60);

      expect(await cloud.locator(".tag-chip").count()).toBe(80);
      expect(await page.getByRole("button", { name: "Show more (120 more)" }).isVisible()).toBe(true);
      await page.getByRole("button", { name: "Show more (120 more)" }).click();
      await expect.poll(() => cloud.locator(".tag-chip").count()).toBe(200);
      await page.getByRole("button", { name: "Show less" }).waitFor();
    });

    it("reads the impact in the delete dialog and offers Detach only in a persona's gallery", async () => {
      const rich = gallery(page).card(fixture.richImage.id);
      await gallery(page).reveal(fixture.richImage.id);
      await rich.hover();
      // The overlay is built by the first hover: its personas and tags appear with it.
      await expect.poll(() => rich.locator(".source-card__personas").innerText()).toBe("P1");
      expect(await rich.locator(".source-card__tags .source-card__pill").count()).toBeGreaterThan(0);
      await animationsDone(rich);
      await rich.screenshot({ path: artifactPath("library-card-hover.png") });
      await rich.getByRole("button", { name: "Delete image" }).click();
      const dialog = page.getByRole("dialog", { name: "Delete image" });
      await dialog.getByText("Deleting entirely").waitFor();
      expect(await dialog.locator("p").first().innerText()).toBe(`Image to delete: ${fixture.richImage.name}`);
      expect(await dialog.locator("p").nth(1).innerText()).toBe(
        "Used by: P1. Deleting entirely also removes 17 prompt chunk(s). This can't be undone.",
      );
      expect(await dialog.getByRole("button", { name: "Detach from this persona only" }).count()).toBe(0);
      await dialog.getByRole("button", { name: "Cancel" }).click();

      await sidebar(page).row("P1").click();
      await expect.poll(() => gallery(page).cards().count()).toBe(1);
      await page.getByRole("heading", { name: "P1" }).waitFor();
      await page.screenshot({ path: artifactPath("library-persona.png") });
      await gallery(page).card(fixture.richImage.id).hover();
      await gallery(page).card(fixture.richImage.id).getByRole("button", { name: "Delete image" }).click();
      await dialog.getByRole("button", { name: "Detach from this persona only" }).waitFor();
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await sidebar(page).row("All Vault").click();
    });

    it("falls back from a deleted thumbnail and loads it again after the backfill's event", async () => {
      const image = fixture.images[6]!;
      const thumbnail = join(server.dataDir, "thumbnails", image.id, `${image.id}.jpg`);
      await rm(thumbnail);
      // The page's own backfill at start-up would make it again at once; hold it back.
      await page.route("**/invoke/regenerate_missing_thumbnails", (route) =>
        route.fulfill({ contentType: "application/json", body: JSON.stringify({ status: "ok", data: null }) }),
      );
      // The backfill's event reaches only a page that has subscribed to it.
      const thumbnailsHeard = subscribed(page, THUMBNAILS_READY_EVENT);
      await page.reload();
      await expect.poll(() => gallery(page).cards().count()).toBeGreaterThan(0);
      await thumbnailsHeard;
      await gallery(page).reveal(image.id);
      const picture = gallery(page).card(image.id).locator("img");
      const loaded = () =>
        picture.evaluate((element: HTMLImageElement) =>
          element.complete && element.naturalWidth > 0 ? `${decodeURIComponent(element.currentSrc)} ${element.naturalWidth}` : "",
        );
      await expect.poll(loaded).toContain(`/images/${image.id}/`);
      expect(await loaded()).toMatch(/ 1200$/);

      await page.unroute("**/invoke/regenerate_missing_thumbnails");
      expect((await invokeCommand(server, "regenerate_missing_thumbnails", {})).status).toBe("ok");
      await expect.poll(loaded).toContain(`/thumbnails/${image.id}/`);
      expect(await loaded()).toMatch(/ 512$/);
    });

    it("stores a trimmed persona name, an emptied description and a scope cleared to the subject", async () => {
      await page.getByRole("button", { name: "+ New" }).click();
      const form = page.getByRole("dialog", { name: "Create Persona" });
      // Picking an icon moves nothing under the pointer: the picker stays, the fields keep their place.
      const grid = form.getByRole("group", { name: "Choose icon" });
      const boxes = () =>
        Promise.all(
          [form, form.getByPlaceholder("Optional"), form.getByRole("button", { name: "Create" })].map((part) => part.boundingBox()),
        );
      const before = await boxes();
      const picked = grid.getByRole("button").nth(2);
      await picked.click();
      expect(await picked.getAttribute("aria-pressed")).toBe("true");
      expect(await boxes()).toEqual(before);
      await page.screenshot({ path: artifactPath("persona-form-icon-picked.png") });
      await form.getByPlaceholder("e.g. Character A").fill("  Foo  ");
      await form.getByPlaceholder("Optional").fill("first draft");
      await form.getByRole("button", { name: "Create" }).click();
      await page.getByRole("heading", { name: "Foo" }).waitFor();
      expect(
        sql(server, "SELECT name || '|' || description || '|' || coalesce(target_categories, 'null') FROM personas WHERE name = 'Foo';"),
      ).toBe("Foo|first draft|null");

      await page.getByRole("button", { name: "Edit persona" }).click();
      const edit = page.getByRole("dialog", { name: "Edit Persona" });
      await edit.getByPlaceholder("Optional").fill("");
      await edit.getByRole("button", { name: "Clear all" }).click();
      await edit.getByRole("button", { name: "Save" }).click();
      await expect.poll(() => edit.count()).toBe(0);
      expect(sql(server, "SELECT quote(description) || '|' || target_categories FROM personas WHERE name = 'Foo';")).toBe(`''|["SUBJECT"]`);
      expect(await page.getByText("1/17").isVisible()).toBe(true);
    });

    it("leaves a persona's view when the persona is deleted", async () => {
      const foo = sql(server, "SELECT id FROM personas WHERE name = 'Foo';");
      await sidebar(page).row("Foo").hover();
      await sidebar(page).row("Foo").getByRole("button", { name: "Delete" }).click();
      await page.getByRole("dialog", { name: "Delete Persona" }).getByRole("button", { name: "Delete" }).click();
      await page.getByRole("heading", { name: "Vault" }).waitFor();
      expect(sql(server, `SELECT is_deleted FROM personas WHERE id = '${foo}';`)).toBe("1");
    });

    it("inspects an image: Escape in the name field keeps it open, Unclassified is a manual null, a persona change attaches first", async () => {
      const image = fixture.images[9]!;
      const sent: { command: string; args: unknown }[] = [];
      const record = (request: Request) => {
        const match = /\/invoke\/([a-z_]+)$/.exec(request.url());
        if (match && request.method() === "POST") sent.push({ command: match[1]!, args: request.postDataJSON() });
      };
      page.on("request", record);
      const inspector = await inspectorOf(page).open(image.id);
      await inspector
        .getByRole("button", { name: "Decompose with Vision LLM" })
        .or(inspector.getByRole("button", { name: "Re-decompose with Vision LLM" }))
        .waitFor();

      await inspector.getByTitle("Click to rename").click();
      const field = inspector.getByLabel("Image name");
      await field.fill("something else");
      await field.press("Escape");
      expect(await inspector.isVisible()).toBe(true);
      expect(await inspector.getByTitle("Click to rename").innerText()).toBe(image.name);

      await inspector.getByRole("button", { name: "Subject type" }).click();
      await page.getByRole("option", { name: "Unclassified" }).click();
      await page.getByText("Category updated").waitFor();
      expect(sent.filter((call) => call.command === "update_source_image_subject_type").map((call) => call.args)).toEqual([
        { id: image.id, subjectType: null, source: "manual" },
      ]);
      expect(
        sql(server, `SELECT coalesce(subject_type, 'null') || '|' || subject_type_source FROM source_images WHERE id = '${image.id}';`),
      ).toBe("null|manual");

      for (const name of ["P1", "No persona (Inbox)", "P1"]) {
        await inspector.getByRole("button", { name: "Persona" }).click();
        await page.getByRole("option", { name }).click();
        await page.getByText("Persona updated").last().waitFor();
        await expect.poll(() => inspector.getByRole("button", { name: "Persona" }).isDisabled()).toBe(false);
      }
      const second = (await invokeCommand(server, "create_persona", { name: "P2", description: null, targetCategories: null, icon: null }))
        .data as { id: string };
      await page.reload();
      await inspectorOf(page).open(image.id);
      sent.length = 0;
      await inspector.getByRole("button", { name: "Persona" }).click();
      await page.getByRole("option", { name: "P2" }).click();
      await expect
        .poll(() => sent.filter((call) => /^(create|detach)_persona_source_image_mapping$/.test(call.command)).map((call) => call.command))
        .toEqual(["create_persona_source_image_mapping", "detach_persona_source_image_mapping"]);
      await expect
        .poll(() =>
          sql(
            server,
            `SELECT group_concat(persona_id) FROM persona_source_image_mappings WHERE source_image_id = '${image.id}' AND is_deleted = 0;`,
          ),
        )
        .toBe(second.id);
      page.off("request", record);

      await page.screenshot({ path: artifactPath("library-inspector.png") });
      await page.keyboard.press("Escape");
      await expect.poll(() => inspector.count()).toBe(0);
      expect(failures).toEqual([]);
    });
  });
});

describe("a gallery of 1,000 images", () => {
  const app = useAppPage({ onboarded: true, viewport: VIEWPORT });

  it("loads every page once with unique ids and never mounts more than 80 cards", async () => {
    const { server, page, pageErrors: failures } = app;
    const ids = insertImageRows(server, 1000);
    await page.goto(server.url);
    const seen: string[] = [];
    page.on("response", async (response) => {
      if (!response.url().endsWith("/invoke/search_vault_images_paginated")) return;
      const args = response.request().postDataJSON() as { input: { limit: number } };
      if (args.input.limit !== 24) return;
      const body = (await response.json()) as { data: { items: { id: string }[] } };
      seen.push(...body.data.items.map((item) => item.id));
    });
    await expect.poll(() => gallery(page).cards().count()).toBeGreaterThan(0);
    let most = 0;
    for (let step = 0; step < 400 && new Set(seen).size < 1000; step++) {
      await page.locator(".app-main").evaluate((main) => main.scrollBy(0, 1500));
      await settle(page);
      most = Math.max(most, await gallery(page).cards().count());
    }
    await expect.poll(() => new Set(seen).size).toBe(1000);
    expect(seen).toHaveLength(1000);
    expect(new Set(seen)).toEqual(new Set(ids));
    expect(most).toBeLessThanOrEqual(80);
    expect(failures).toEqual([]);
  });
});

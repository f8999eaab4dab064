// The screens laid out for Japanese and Korean, in Chromium against quillnook-devserver, with the
// basket docked at the right as on a first start, each at the window's default size and at
// 1024 x 700: the vault during an import with an analysis running and a refusal's toast, Tag
// Insights, the Template Studio with a long-titled template open, and the prompt dock with its
// tooltips and its Quick Save popover. No label overflows its box or wraps inside a word, nothing
// is cut without an ellipsis and a tooltip, the collapsed tag cloud shows whole rows, tooltips
// stay inside the window and off their controls, and a toast never covers a task card. Japanese
// (dark) and Korean (light) leave screenshots in test-artifacts/.
import { execFileSync } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Route } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { UI_TEXTS } from "../../src/i18n/allTexts";
import { interpolate } from "../../src/i18n/interpolate";
import type { UiLanguage } from "../../src/i18n/languages";
import { invokeCommand, testControl, useAppPage, type Envelope } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import { addStudioTemplate, buildLibraryFixture, STUDIO_TEMPLATE, type LibraryFixture } from "../support/libraryFixture";
import { layoutFaults, tooltipFaults } from "../support/layout";
import { dropFiles, openIn, quiet, waitForDropTarget } from "../support/ui";

const LANGUAGES: { language: UiLanguage; theme: "dark" | "light" }[] = [
  { language: "ja", theme: "dark" },
  { language: "ko", theme: "light" },
];
const SIZES = [
  { width: 1280, height: 800 },
  { width: 1024, height: 700 },
];
const CASES = LANGUAGES.flatMap((language) => SIZES.map((size) => ({ ...language, ...size })));
type Case = (typeof CASES)[number];

/** The template the studio opens; a long title and a note of the user's own words. */
const TEMPLATE = STUDIO_TEMPLATE;

describe("the screens in Japanese and Korean", () => {
  const app = useAppPage({ onboarded: true, per: "block", promptDockOpen: true });
  let folder: string;
  let fixture: LibraryFixture;

  beforeAll(async () => {
    folder = await mkdtemp(join(tmpdir(), "qn-cjk-"));
    fixture = await buildLibraryFixture(app.server, folder);
    // The vault's pictures are analysed on import; the model's call is held in the browser.
    const keySet: Envelope = await invokeCommand(app.server, "set_api_key", { provider: "gemini", apiKey: "test-gemini-key-0001" });
    expect(keySet.status).toBe("ok");
    await addStudioTemplate(app.server, fixture.personaId);
  }, 180_000);

  afterAll(async () => {
    await rm(folder, { recursive: true, force: true });
  });

  /** The window at the case's size, in its language and theme, on the vault, the dock open at the right as on a first start. */
  async function open({ language, theme, width, height }: Case) {
    const { page, server } = app;
    await page.setViewportSize({ width, height });
    await invokeCommand(server, "set_app_setting", { key: "theme", value: theme });
    await openIn(page, server.url, language, theme);
    const t = UI_TEXTS[language];
    await page.getByRole("heading", { level: 1, name: t.vault.allVaultTitle }).waitFor();
    await page.getByRole("region", { name: t.vault.cloud.label }).getByTestId("tag-cloud").waitFor();
    await page.evaluate(() => document.fonts.ready);
    return t;
  }

  const shotName = (c: Case, screen: string) => `cjk-${c.language}-${c.theme}-${c.width}x${c.height}-${screen}.png`;

  it.each(CASES)("the vault in $language ($theme) at $width x $height", async (c) => {
    const t = await open(c);
    const { page, server } = app;
    const main = page.locator(".app-main");
    expect.soft(await layoutFaults(main, { rowsWhole: "[data-testid='tag-cloud']" })).toEqual([]);
    expect.soft(await layoutFaults(page.locator(".app-titlebar"))).toEqual([]);

    // During an import: its pending card, the analysis of the picture before it as a task card held
    // at its call to the model, and a refusal's toast, which stands clear of the task cards.
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    await page.route(
      (url) => url.origin !== new URL(server.url).origin,
      async (route: Route) => {
        await held;
        await route.abort().catch(() => {});
      },
    );
    await page.route("**/invoke/import_source_image", async (route: Route) => {
      if (route.request().postData()?.includes("held-")) await held;
      await route.continue().catch(() => {});
    });
    const pictures = ["analysed", "held"].map((name) => {
      const path = join(folder, `${name}-${c.language}-${c.width}.png`);
      execFileSync("vips", ["black", path, String(c.width / 8), String(c.height / 8)]);
      return path;
    });
    await waitForDropTarget(page, server, join(folder, "ready.probe"));
    await dropFiles(server, [pictures[0]!]);
    await page.locator(".background-task-card").waitFor();
    await dropFiles(server, [join(folder, "notes.pdf")]);
    await page.locator("[data-toast-viewport] [role=alert]").first().waitFor();
    expect(await testControl(server, "/test/dialog", { answers: [[pictures[1]!]] })).toBe(200);
    await page.getByRole("button", { name: t.vault.importing.addImages }).click();
    await page.locator(".pending-import-card").waitFor();
    await page.evaluate(() => document.fonts.ready);
    expect.soft(await layoutFaults(main, { rowsWhole: "[data-testid='tag-cloud']" })).toEqual([]);
    const overlaps = await page.evaluate(() => {
      const toasts = Array.from(document.querySelectorAll("[data-toast-viewport] [role=alert]"), (node) => node.getBoundingClientRect());
      const cards = Array.from(document.querySelectorAll(".background-task-card"), (node) => node.getBoundingClientRect());
      return toasts.flatMap((a) => cards.filter((b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom))
        .length;
    });
    expect.soft(overlaps).toBe(0);
    await page.screenshot({ path: artifactPath(shotName(c, "vault-importing")) });
    release();
    await page.unroute("**/invoke/import_source_image");
    await page.locator(".pending-import-card").waitFor({ state: "detached" });
    await page.unrouteAll({ behavior: "ignoreErrors" });
    await quiet(page);
  });

  it.each(CASES)("Tag Insights in $language ($theme) at $width x $height", async (c) => {
    const t = await open(c);
    const { page } = app;
    await page.locator(".app-sidebar").getByRole("button", { name: t.frame.nav.tagInsights, exact: true }).click();
    await page.locator(".tag-insights-list .tag-insights-row").first().click();
    await page.getByText(t.insightsScreen.detail.pairedWith).waitFor();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: artifactPath(shotName(c, "tag-insights")) });
    expect(await layoutFaults(page.locator(".app-main"))).toEqual([]);
  });

  it.each(CASES)("the Template Studio in $language ($theme) at $width x $height", async (c) => {
    const t = await open(c);
    const { page } = app;
    await page.locator(".app-sidebar").getByRole("button", { name: t.frame.nav.templates, exact: true }).click();
    await page.locator(".template-folder-row").filter({ hasText: TEMPLATE.folder }).click();
    await page
      .locator(".template-card")
      .filter({ hasText: TEMPLATE.title.slice(0, 12) })
      .click();
    await page.locator(".template-editor").getByTestId("template-tag").first().waitFor();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: artifactPath(shotName(c, "template-studio")) });
    expect(await layoutFaults(page.locator(".app-main"))).toEqual([]);
  });

  it.each(CASES)("the prompt dock and Quick Save in $language ($theme) at $width x $height", async (c) => {
    const t = await open(c);
    const { page } = app;
    const cloud = page.getByRole("region", { name: t.vault.cloud.label });
    for (const tag of ["hazy glow", "soft light"]) {
      await cloud.getByRole("button", { name: interpolate(t.cards.addToBasket, { tag }), exact: true }).click();
    }
    const dock = page.getByRole("region", { name: t.basket.title, exact: true });
    await expect.poll(() => dock.getByTestId("basket-chip").count()).toBe(2);
    await page.evaluate(() => document.fonts.ready);
    expect.soft(await layoutFaults(dock)).toEqual([]);

    // Each tooltip of the dock, the Quick Save button's among them, shows inside the window and off its control.
    const tooltips = dock.locator("[data-tooltip]");
    for (let index = 0; index < (await tooltips.count()); index += 1) {
      const control = tooltips.nth(index);
      await control.hover();
      const tip = page.getByRole("tooltip");
      await expect.poll(() => tip.textContent()).toBe(await control.getAttribute("data-tooltip"));
      await expect.poll(() => tip.evaluate((node) => getComputedStyle(node).visibility)).toBe("visible");
      expect.soft(await tooltipFaults(control, tip)).toEqual([]);
    }
    await page.mouse.move(0, 0);
    await page.getByRole("tooltip").waitFor({ state: "detached" });

    await dock.getByRole("button", { name: t.basket.save, exact: true }).click();
    const popover = page.getByRole("dialog", { name: t.basket.saveAsTemplate });
    await popover.waitFor();
    await page.screenshot({ path: artifactPath(shotName(c, "quick-save")) });
    expect.soft(await layoutFaults(popover)).toEqual([]);
    await page.keyboard.press("Escape");
    await dock.getByRole("button", { name: t.basket.clear, exact: true }).click();
  });
});

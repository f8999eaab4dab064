// The screens laid out for Japanese, Korean and Chinese in the app's own engine, WebKitGTK (its
// MiniBrowser driven by WebKitWebDriver on an X server of the test's own), against
// quillnook-devserver, with the basket docked at the right as on a first start, at the window's
// default size and at 1024 x 700. WebKit breaks CJK lines where Chromium does not, so the cases
// that the Chromium suite checks are checked here again: no label overflows its box or wraps
// inside a word, nothing is cut without an ellipsis and a tooltip, and a stacked Template Studio
// points at the list where it is. Screenshots of each go to test-artifacts/.
import { beforeAll, describe, expect, it } from "vitest";
import { UI_TEXTS } from "../../src/i18n/allTexts";
import type { UiLanguage } from "../../src/i18n/languages";
import { invokeCommand } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import type { Devserver } from "../support/devserver";
import { layoutFaultsIn, ONE_LINE } from "../support/layout";
import { STUDIO_TEMPLATE } from "../support/libraryFixture";
import type { WebKitPage } from "../support/webkit";
import { useWebKitApp } from "../support/webkitApp";

const LANGUAGES: { language: UiLanguage; theme: "dark" | "light" }[] = [
  { language: "ja", theme: "dark" },
  { language: "ko", theme: "light" },
  { language: "zh-CN", theme: "dark" },
];
const SIZES = [
  { width: 1280, height: 800 },
  { width: 1024, height: 700 },
];
const CASES = LANGUAGES.flatMap((language) => SIZES.map((size) => ({ ...language, ...size })));
type Case = (typeof CASES)[number];

/**
 * Short labels that read as one word and must never be broken: besides buttons and headings, a
 * switch's label, a count, the import hint and a card style's name (its option is a button whose
 * sentence of a hint may wrap).
 */
const LABELS = `${ONE_LINE.replace("button,", "button:not(.appearance-card-option),")}, .import-control__hint, .toggle-switch + span, span[aria-label], .appearance-card-option strong`;

// WebKit under Xvfb draws in software: a screen with its fonts takes seconds on a loaded machine.
const CASE_TIMEOUT = 180_000;

const TEMPLATE = STUDIO_TEMPLATE;

describe("the screens in Japanese, Korean and Chinese, in WebKitGTK", () => {
  const app = useWebKitApp("qn-cjk-webkit-");
  let server: Devserver;
  let page: WebKitPage;
  beforeAll(() => ({ server, page } = app));

  /** The window at the case's size, in its language and theme, on the vault. */
  async function open({ language, theme, width, height }: Case) {
    await page.setViewport(width, height);
    await invokeCommand(server, "set_app_setting", { key: "theme", value: theme });
    await page.goto(server.url);
    await page.evaluate(
      (code, mode) => {
        localStorage.setItem("uiLanguage", code);
        localStorage.setItem("theme", mode);
      },
      language,
      theme,
    );
    await page.goto(server.url);
    const t = UI_TEXTS[language];
    await page.waitFor(
      (code, title) => document.documentElement.lang === code && document.querySelector("h1")?.textContent === title,
      language,
      t.vault.allVaultTitle,
    );
    await fontsLoaded();
    return t;
  }

  const fontsLoaded = () => page.waitFor(() => document.fonts.status === "loaded");
  const faults = (selector: string) => page.evaluateOn(selector, layoutFaultsIn, { oneLine: LABELS, rowsWhole: "" });
  const shot = (c: Case, screen: string) =>
    page.screenshot(artifactPath(`cjk-webkit-${c.language}-${c.theme}-${c.width}x${c.height}-${screen}.png`));
  /** Clicks the sidebar's row of a view by its exact label. */
  const openView = (label: string) =>
    page.evaluate((text) => {
      const row = Array.from(document.querySelectorAll<HTMLElement>(".app-sidebar button")).find(
        (button) => button.textContent?.trim() === text,
      );
      row?.click();
      return row !== undefined;
    }, label);

  it.each(CASES)(
    "the vault's header in $language ($theme) at $width x $height",
    async (c) => {
      await open(c);
      await page.waitFor(
        () => document.querySelector(".source-card img") !== null && document.querySelector("[data-testid='tag-cloud']") !== null,
      );
      await shot(c, "vault");
      expect(await faults(".app-main > section > header")).toEqual([]);
      expect(await faults(".app-titlebar")).toEqual([]);
    },
    CASE_TIMEOUT,
  );

  it.each(CASES)(
    "Tag Insights in $language ($theme) at $width x $height",
    async (c) => {
      const t = await open(c);
      expect(await openView(t.frame.nav.tagInsights)).toBe(true);
      await page.waitFor(() => document.querySelector(".tag-insights-list .tag-insights-row") !== null);
      await page.evaluate(() => document.querySelector<HTMLElement>(".tag-insights-list .tag-insights-row")?.click());
      await page.waitFor(
        (text) => document.querySelector(".tag-insights-detail")?.textContent?.includes(text) ?? false,
        t.insightsScreen.detail.pairedWith,
      );
      await fontsLoaded();
      await shot(c, "tag-insights");
      expect(await faults(".app-main")).toEqual([]);
    },
    CASE_TIMEOUT,
  );

  it.each(CASES)(
    "the Template Studio in $language ($theme) at $width x $height",
    async (c) => {
      const t = await open(c);
      expect(await openView(t.frame.nav.templates)).toBe(true);
      await page.waitFor(() => document.querySelector(".template-empty-selection") !== null);
      // Nothing chosen yet: the hint points where the list is, beside the editor or above it.
      const hint = await page.evaluate(() => {
        const list = document.querySelector(".template-studio-list")!.getBoundingClientRect();
        const editor = document.querySelector(".template-studio-editor")!.getBoundingClientRect();
        const shown = Array.from(document.querySelectorAll<HTMLElement>(".template-empty-title")).filter(
          (title) => title.getClientRects().length > 0,
        );
        return { stacked: list.bottom <= editor.top, texts: shown.map((title) => title.textContent) };
      });
      expect(hint.texts).toEqual([hint.stacked ? t.promptTemplates.emptySelectionAbove : t.promptTemplates.emptySelection]);
      await shot(c, "template-studio-empty");
      await page.evaluate((name) => {
        Array.from(document.querySelectorAll<HTMLElement>(".template-folder-row"))
          .find((row) => row.textContent?.includes(name))
          ?.querySelector<HTMLElement>(".template-folder-button")
          ?.click();
      }, TEMPLATE.folder);
      await page.waitFor(() => document.querySelector(".template-card") !== null);
      await page.evaluate(() => document.querySelector<HTMLElement>(".template-card")?.click());
      await page.waitFor(() => document.querySelector(".template-editor [data-testid='template-tag']") !== null);
      await fontsLoaded();
      await shot(c, "template-studio");
      expect(await faults(".app-main")).toEqual([]);
    },
    CASE_TIMEOUT,
  );

  it.each(CASES)(
    "the General page in $language ($theme) at $width x $height",
    async (c) => {
      const t = await open(c);
      expect(await openView(t.frame.nav.settings)).toBe(true);
      await page.waitFor(() => document.querySelector(".appearance-card-option") !== null);
      await fontsLoaded();
      await shot(c, "general");
      expect(await faults(".app-main")).toEqual([]);
    },
    CASE_TIMEOUT,
  );
});

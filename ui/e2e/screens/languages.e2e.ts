// The window in each interface language, in Chromium against quillnook-devserver: the vault, the
// inspector, the prompt basket, Tag Insights, the Template Studio with a template open, and the AI
// settings with Gemini and with the local model server (the model-servers stand-in) show no word
// of the English table that the chosen language's table lacks (the library's own tags, file,
// persona and template names and the model names aside, and the analysis categories, whose English
// name is shown beside the translated one by design). Japanese (dark) and Korean (light) leave
// screenshots in test-artifacts/.
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { UI_TEXTS } from "../../src/i18n/allTexts";
import { interpolate } from "../../src/i18n/interpolate";
import type { UiLanguage } from "../../src/i18n/languages";
import { VISION_MODEL_CATALOG } from "../../src/analysis/localServer/modelNames";
import { start as startModelServers, type ModelServersStandin } from "../standins/modelServers";
import { invokeCommand, useAppPage, type Envelope } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import { buildLibraryFixture, CATEGORIES, TAG_POOL, type LibraryFixture } from "../support/libraryFixture";
import { gallery, inspector, openIn } from "../support/ui";

/** Every text of a table, with its path. */
function texts(node: unknown, path = ""): [string, string][] {
  return Object.entries(node as Record<string, unknown>).flatMap(([key, value]) => {
    const here = path ? `${path}.${key}` : key;
    return typeof value === "string" ? [[here, value] as [string, string]] : texts(value, here);
  });
}

/** The template the studio opens: its own words are the user's, like the library's tags. */
const TEMPLATE = { title: "Harbor study", note: "Morning light over the docks", folder: "Seaside" };

const wordsOf = (text: string): string[] => text.toLowerCase().match(/[a-z][a-z']+[a-z]/g) ?? [];

/** The words of the English table that the language's own table never uses. */
function englishOnlyWords(language: UiLanguage, fixture: LibraryFixture, systemFacts: string[]): Set<string> {
  const own = new Set(texts(UI_TEXTS[language]).flatMap(([, text]) => wordsOf(text)));
  const library = [
    ...TAG_POOL,
    ...CATEGORIES,
    ...fixture.images.map((image) => image.name),
    "P1",
    "jpg",
    "png",
    ...Object.values(TEMPLATE),
    // A category's English name stands beside its translation, also on a row of uncategorised tags.
    ...Object.values(UI_TEXTS.en.categories),
    // Model names, and the system facts the devserver reports.
    ...VISION_MODEL_CATALOG.flatMap((row) => [row.name, row.label]),
    ...systemFacts,
  ];
  for (const word of library.flatMap(wordsOf)) own.add(word);
  // Category names are shown in English with the translation beside them; the placeholders' names
  // never reach the screen.
  const english = texts(UI_TEXTS.en)
    .filter(([path]) => !path.startsWith("categories."))
    .flatMap(([, text]) => wordsOf(text.replace(/\{\{[^}]*\}\}/g, " ")));
  return new Set(english.filter((word) => !own.has(word)));
}

/** What a person reads or hears in a part of the window: its text and its labels and titles. */
async function shownTexts(region: Locator): Promise<string[]> {
  const shown = await region.evaluate((root: Element) => {
    const parts = [(root as HTMLElement).innerText];
    for (const element of root.querySelectorAll("[title], [aria-label], [placeholder], img[alt]")) {
      for (const name of ["title", "aria-label", "placeholder", "alt"]) {
        const value = element.getAttribute(name);
        if (value) parts.push(value);
      }
    }
    return parts.join("\n");
  });
  return shown.split("\n").filter((line) => line.trim() !== "");
}

async function expectNoEnglish(page: Page, region: Locator, english: Set<string>, where: string) {
  await page.evaluate(() => document.fonts.ready);
  // Each line that holds such a word, so a failure shows where it stands.
  const found = [...new Set((await shownTexts(region)).filter((line) => wordsOf(line).some((word) => english.has(word))))];
  expect(found, where).toEqual([]);
}

const CASES: { language: UiLanguage; theme: "dark" | "light"; screenshots: boolean }[] = [
  { language: "en", theme: "dark", screenshots: false },
  { language: "ko", theme: "light", screenshots: true },
  { language: "ja", theme: "dark", screenshots: true },
  { language: "zh-CN", theme: "dark", screenshots: false },
  { language: "zh-TW", theme: "light", screenshots: false },
  { language: "es", theme: "dark", screenshots: false },
  { language: "pt", theme: "light", screenshots: false },
];

describe("every screen in the chosen language", () => {
  const app = useAppPage({ onboarded: true, per: "block", promptDockOpen: true, viewport: { width: 1440, height: 900 } });
  let folder: string;
  let fixture: LibraryFixture;
  let modelServers: ModelServersStandin;
  let systemFacts: string[];

  beforeAll(async () => {
    folder = await mkdtemp(join(tmpdir(), "qn-languages-"));
    fixture = await buildLibraryFixture(app.server, folder);
    const ok = async (command: string, args: object) => {
      const envelope: Envelope = await invokeCommand(app.server, command, args);
      if (envelope.status !== "ok") throw new Error(`${command}: ${envelope.error}`);
      return envelope.data as { id: string };
    };
    // A template with tags in two categories, a variable slot and an empty extra row's worth of
    // buttons; it sits in a folder so the location field and the tree show a path.
    const seaside = await ok("create_template_folder", { input: { name: TEMPLATE.folder, parentId: null } });
    await ok("create_prompt_template", {
      input: {
        title: TEMPLATE.title,
        description: TEMPLATE.note,
        tags: [
          { text: TAG_POOL[0], category: "SUBJECT", translation: null },
          { text: TAG_POOL[1], category: "STYLE_MEDIUM", translation: null },
          { text: "{mood}", category: null, translation: null },
        ],
        variables: ["mood"],
        folderId: seaside.id,
        personaId: null,
      },
    });
    // The local model server: running, too old for the active model, which the cards then say.
    modelServers = await startModelServers();
    modelServers.ollamaVersion = "0.6.8";
    modelServers.models.ollama = [
      { name: "qwen2.5vl:7b", size: 6_000_000_000 },
      { name: "qwen2.5vl:3b", size: 3_200_000_000 },
    ];
    for (const [key, value] of Object.entries({ ollama_base_url: modelServers.base("ollama"), ollama_model: "qwen2.5vl" })) {
      await invokeCommand(app.server, "set_app_setting", { key, value });
    }
    const specs = (await invokeCommand(app.server, "get_system_specs")).data as Record<string, unknown>;
    systemFacts = Object.values(specs).filter((value): value is string => typeof value === "string");
  }, 180_000);

  afterAll(async () => {
    await modelServers?.stop();
    await rm(folder, { recursive: true, force: true });
  });

  it.each(CASES)(
    "$language ($theme)",
    async ({ language, theme, screenshots }) => {
      const { page, server } = app;
      const t = UI_TEXTS[language];
      const english = englishOnlyWords(language, fixture, systemFacts);
      const shot = async (name: string) => {
        if (screenshots) await page.screenshot({ path: artifactPath(`language-${language}-${theme}-${name}.png`) });
      };
      await invokeCommand(server, "set_app_setting", { key: "theme", value: theme });
      await invokeCommand(server, "set_app_setting", { key: "vision_provider", value: "gemini" });
      await openIn(page, server.url, language, theme);

      // The vault, with its filter bar, tag cloud and cards (a hovered card shows its overlay).
      await page.getByRole("heading", { level: 1, name: t.vault.allVaultTitle }).waitFor();
      const shown = gallery(page);
      await shown.card(fixture.images[59]!.id).waitFor();
      await page.getByRole("region", { name: t.vault.cloud.label }).waitFor();
      await shown.card(fixture.images[59]!.id).hover();
      await expectNoEnglish(page, page.locator("body"), english, `${language}: vault`);
      await shot("vault");

      // The inspector of the image with a chunk in every category.
      const modal = await inspector(page).open(fixture.richImage.id);
      await modal.getByRole("heading", { name: t.inspector.decompose }).waitFor();
      await modal.getByText(TAG_POOL[0]!).first().waitFor();
      await expectNoEnglish(page, modal, english, `${language}: inspector`);
      await shot("inspector");

      // The basket, holding two tags of the inspector's first chunk.
      for (const tag of [TAG_POOL[0]!, TAG_POOL[1]!]) {
        await modal.getByRole("button", { name: interpolate(t.cards.addToBasket, { tag }), exact: true }).click();
      }
      await page.keyboard.press("Escape");
      await modal.waitFor({ state: "detached" });
      const dock = page.getByRole("region", { name: t.basket.title, exact: true });
      await expect.poll(() => dock.getByTestId("basket-chip").count()).toBe(2);
      await expectNoEnglish(page, dock, english, `${language}: basket`);
      await shot("basket");
      await dock.getByRole("button", { name: t.basket.clear, exact: true }).click();

      // Tag Insights with a tag chosen.
      await page.locator(".app-sidebar").getByRole("button", { name: t.frame.nav.tagInsights, exact: true }).click();
      const list = page.locator(".tag-insights-list");
      await list.locator(".tag-insights-row").first().click();
      await page.locator(".tag-insights-detail h2").waitFor();
      await page.getByText(t.insightsScreen.detail.pairedWith).waitFor();
      await expectNoEnglish(page, page.locator(".app-main"), english, `${language}: Tag Insights`);
      await shot("tag-insights");

      // The Template Studio with the template open in the editor.
      await page.locator(".app-sidebar").getByRole("button", { name: t.frame.nav.templates, exact: true }).click();
      const folderRow = page.locator(".template-folder-row").filter({ hasText: TEMPLATE.folder });
      await folderRow.click();
      await page.locator(".template-card").filter({ hasText: TEMPLATE.title }).click();
      const editor = page.locator(".template-editor");
      await editor.getByTestId("template-tag").first().waitFor();
      await editor.getByRole("button", { name: t.templateEditor.newCategory, exact: true }).waitFor();
      await expectNoEnglish(page, page.locator(".app-main"), english, `${language}: Template Studio`);
      await shot("template-editor");

      // The AI settings: Gemini, then the local model server with its facts and model cards.
      await page.locator(".app-sidebar").getByRole("button", { name: t.frame.nav.settings, exact: true }).click();
      await page.locator(".settings-nav").getByRole("button", { name: t.aiProviders.tabs.providers, exact: true }).click();
      await page.getByRole("heading", { level: 1, name: t.aiProviders.tabs.providers }).waitFor();
      await page.getByRole("button", { name: t.aiScreens.geminiKeyLink, exact: true }).waitFor();
      await expectNoEnglish(page, page.locator(".app-main"), english, `${language}: Gemini settings`);
      await shot("ai-settings-gemini");
      // The select, not the settings page's tab of the same name in some languages.
      await page.getByLabel(t.aiScreens.visionProvider, { exact: true }).click();
      await page.getByRole("option", { name: t.aiScreens.ollamaLocal, exact: true }).click();
      const active = page.locator('.vision-model-card[data-model="qwen2.5vl:7b"]');
      await expect.poll(() => active.getAttribute("data-model-state")).toBe("active");
      await page.getByText(interpolate(t.aiScreens.ollama.runningVersion, { version: "0.6.8" }), { exact: true }).waitFor();
      await page.locator(".vision-model-card").last().waitFor();
      await expectNoEnglish(page, page.locator(".app-main"), english, `${language}: local model server settings`);
      await shot("ai-settings-local");
      await active.scrollIntoViewIfNeeded();
      await shot("ai-settings-local-cards");
    },
    120_000,
  );
});

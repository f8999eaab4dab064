// The Tag Translation and Background Translation pages in Chromium against quillnook-devserver,
// with the model-servers stand-in as the local model server.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { UI_TEXTS } from "../../src/i18n/allTexts";
import { start, type ModelServersStandin } from "../standins/modelServers";
import { invokeCommand, readSetting, useAppPage } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import { insertImageRows, sql } from "../support/libraryFixture";
import { openIn, sidebar } from "../support/ui";

const app = useAppPage({ onboarded: true, viewport: { width: 1280, height: 900 } });
let standin: ModelServersStandin;

beforeEach(async () => {
  standin = await start();
});
afterEach(() => standin.stop());

async function ok<T>(command: string, args: object = {}): Promise<T> {
  const envelope = await invokeCommand(app.server, command, args);
  if (envelope.status !== "ok") throw new Error(`${command}: ${envelope.error}`);
  return envelope.data as T;
}

async function settings(values: Record<string, string>) {
  for (const [key, value] of Object.entries(values)) await ok("set_app_setting", { key, value });
}

async function openTab(name: "Tag Translation" | "Background Translation") {
  await app.page.goto(app.server.url);
  await sidebar(app.page).open("Settings");
  await app.page.getByRole("button", { name, exact: true }).click();
  await app.page.getByRole("heading", { level: 1, name }).waitFor();
}

const optionTexts = () => app.page.getByRole("option").allTextContents();

describe("the Tag Translation page", () => {
  it("lists a stored language outside the quick list above More languages…, and the picker finds any language", async () => {
    await settings({ app_language: "de", ollama_base_url: standin.base("ollama") });
    await openTab("Tag Translation");
    await app.page.locator("#tag-translation-language").click();
    const options = await optionTexts();
    expect(options.slice(-2)).toEqual(["Deutsch", "More languages…"]);
    expect(options.slice(0, 7)).toEqual(["한국어", "English", "日本語", "简体中文", "繁體中文", "Español", "Português"]);
    await app.page.getByRole("option", { name: "More languages…" }).click();
    const dialog = app.page.getByRole("dialog", { name: "Choose a translation language" });
    await dialog.getByRole("searchbox").fill("espanol");
    await expect.poll(() => dialog.getByRole("option").allTextContents()).toEqual([expect.stringMatching(/^Español.*es/)]);
    await app.page.screenshot({ path: artifactPath("translation-language-picker.png") });
    await dialog.getByRole("searchbox").press("ArrowDown");
    await dialog.getByRole("searchbox").press("Enter");
    await expect.poll(() => readSetting(app.server, "app_language")).toBe("es");
  });

  it("turns background translation off when the chosen engine has no model, locking the switch", async () => {
    await settings({ enable_local_translation: "true", ollama_translation_model: "qwen2.5:3b", ollama_base_url: standin.base("ollama") });
    await openTab("Tag Translation");
    const backgroundSwitch = app.page.getByRole("switch", { name: "Local background auto-translation" });
    await expect.poll(() => backgroundSwitch.getAttribute("aria-checked")).toBe("true");
    await app.page.getByRole("button", { name: "Translation engine" }).click();
    await app.page.getByRole("option", { name: "Custom (OpenAI-compatible)" }).click();
    await expect.poll(() => readSetting(app.server, "enable_local_translation")).toBe("false");
    await expect.poll(() => backgroundSwitch.getAttribute("aria-disabled")).toBe("true");
    await app.page.getByText("Select a translation model below to turn this on.").waitFor();
    await app.page.getByLabel("Base URL").fill("http://me:secret@example.com/v1");
    await app.page.getByLabel("Base URL").blur();
    await app.page.getByText("Don't put a username or password in the address — use the API key field.").waitFor();
    expect(await readSetting(app.server, "translation_custom_base_url")).toBeNull();
    await app.page.screenshot({ path: artifactPath("translation-settings-custom.png"), fullPage: true });
  });

  it("offers text models, lists vision models disabled, and judges the cards by install state and free disk", async () => {
    standin.models.ollama = [
      { name: "qwen2.5:7b", family: "qwen2" },
      { name: "llava:7b", family: "llama" },
      { name: "llama3.2:latest", family: "llama" },
    ];
    await app.page.route("**/invoke/get_available_disk_gb", (route) => route.fulfill({ json: { status: "ok", data: 3.0 } }));
    await settings({ ollama_base_url: standin.base("ollama") });
    await openTab("Tag Translation");
    const qwen = app.page.locator('.translation-model-card[data-model="qwen2.5:3b"]');
    await qwen.getByText("Not enough disk space (need 3.4 GB / free 3.0 GB)").waitFor();
    expect(await qwen.getByRole("button", { name: "⬇ Install (1.9 GB)" }).isDisabled()).toBe(true);
    await app.page.locator('.translation-model-card[data-model="llama3.2:3b"]').getByText("✓ Installed").waitFor();
    await app.page.screenshot({ path: artifactPath("translation-settings-ollama.png"), fullPage: true });

    await app.page.locator("#tag-translation-model").click();
    const vision = app.page.getByRole("option", { name: "llava:7b [Vision model - not recommended for translation]" });
    await vision.waitFor();
    expect(await vision.isDisabled()).toBe(true);
    expect(await optionTexts()).toEqual([
      "Select a model…",
      "llama3.2:latest",
      "qwen2.5:7b",
      "llava:7b [Vision model - not recommended for translation]",
    ]);
    await app.page.getByRole("option", { name: "qwen2.5:7b" }).click();
    await expect.poll(() => readSetting(app.server, "ollama_translation_model")).toBe("qwen2.5:7b");
  });
});

describe("the Background Translation page", () => {
  /** 120 tags on one image; "tag 001" is the oldest. */
  async function libraryOf120Tags() {
    const [imageId] = insertImageRows(app.server, 1);
    const tags = Array.from({ length: 120 }, (_, i) => `tag ${String(i + 1).padStart(3, "0")}`);
    await ok("save_prompt_chunks", { sourceImageId: imageId, chunks: [{ category: "CUSTOM", textEn: tags.join(", "), confidence: 1 }] });
    await ok("save_tag_translations", {
      translations: tags.map((tagEn, i) => ({ tagEn, language: "ko", translatedText: `번역 ${i + 1}`, source: "local_llm" })),
    });
  }

  const footer = () => app.page.locator(".translation-list-footer span").textContent();
  const next = () => app.page.getByRole("button", { name: "Next", exact: true });

  it("pages through 120 tags, keeps an edit in place as Manual, reverts it and sends a manual row back to the model", async () => {
    await settings({ app_language: "ko" });
    await libraryOf120Tags();
    await openTab("Background Translation");
    await app.page.getByText("Background translation is off").waitFor();
    await expect.poll(footer).toBe("1–50 of 120");
    await next().click();
    await expect.poll(footer).toBe("51–100 of 120");
    // Newer translations list first, and one call's saves can straddle a second of their time,
    // so the second page's rows are taken from the back end rather than assumed.
    const secondPage = await ok<{ rows: { tagEn: string; translatedText: string }[] }>("list_tag_translation_status", {
      language: "ko",
      search: "",
      processing: [],
      offset: 50,
      limit: 50,
    });
    // The footer names the new page while the last page's rows may still stand until it arrives.
    await expect.poll(async () => (await app.page.locator("tbody tr").first().textContent())?.slice(0, 7)).toBe(secondPage.rows[0]!.tagEn);

    const target = secondPage.rows[9]!;
    const row = app.page.locator("tr", { has: app.page.getByRole("cell", { name: target.tagEn, exact: true }) });
    const before = await app.page.locator("tbody tr").allTextContents();
    await row.getByRole("button", { name: "Edit" }).click();
    const input = app.page.getByLabel(`Edit the translation of ${target.tagEn}`);
    await input.fill("   ");
    expect(await row.getByRole("button", { name: "Save" }).isDisabled()).toBe(true);
    await input.fill("내 번역");
    await input.press("Enter");
    await row.getByText("Manual").waitFor();
    expect(await row.textContent()).toContain("내 번역");
    const after = await app.page.locator("tbody tr").allTextContents();
    expect(after.map((text) => text.slice(0, 7))).toEqual(before.map((text) => text.slice(0, 7)));
    await app.page.screenshot({ path: artifactPath("translation-background-list.png"), fullPage: true });

    await row.getByRole("button", { name: "Revert" }).click();
    await row.getByText("Local AI").waitFor();
    // The row may show its restored source a moment before its restored text.
    await expect.poll(() => row.textContent()).toContain(target.translatedText);

    await row.getByRole("button", { name: "Edit" }).click();
    await app.page.getByLabel(`Edit the translation of ${target.tagEn}`).fill("또 다른 번역");
    await row.getByRole("button", { name: "Save" }).click();
    await row.getByRole("button", { name: "Retry with local AI" }).click();
    await row.getByText("Waiting").waitFor();
    const cached = await ok<unknown[]>("get_cached_tag_translations", { tags: [target.tagEn], language: "ko" });
    expect(cached).toEqual([]);

    await next().click();
    await expect.poll(footer).toBe("101–120 of 120");
    expect(await next().isDisabled()).toBe(true);
  });

  it("shows the engine's progress and ends Done once every tag is translated", async () => {
    standin.answerText = JSON.stringify({ "red scarf": "빨간 스카프", "blue sky": "파란 하늘" });
    const [imageId] = insertImageRows(app.server, 1);
    await ok("save_prompt_chunks", {
      sourceImageId: imageId,
      chunks: [{ category: "CUSTOM", textEn: "red scarf, blue sky, long hair", confidence: 1 }],
    });
    await settings({
      app_language: "ko",
      enable_local_translation: "true",
      ollama_translation_model: "qwen2.5:3b",
      ollama_base_url: standin.base("ollama"),
    });
    await openTab("Background Translation");
    await app.page.getByText("All tags have been translated into Korean.").waitFor();
    await app.page.getByText("Done", { exact: true }).waitFor();
    await app.page.getByText("red scarf → 빨간 스카프").waitFor();
    await app.page.screenshot({ path: artifactPath("translation-background-done.png"), fullPage: true });
  });

  /** Two tags the model translates into Korean, and a store that refuses every translation. */
  async function twoTagsTheStoreRefuses() {
    standin.answerText = JSON.stringify({ "red scarf": "빨간 스카프", "blue sky": "파란 하늘" });
    const [imageId] = insertImageRows(app.server, 1);
    await ok("save_prompt_chunks", {
      sourceImageId: imageId,
      chunks: [{ category: "CUSTOM", textEn: "red scarf, blue sky", confidence: 1 }],
    });
    sql(
      app.server,
      "CREATE TRIGGER refuse_translations BEFORE INSERT ON tag_translations BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;",
    );
    await settings({
      app_language: "ko",
      enable_local_translation: "true",
      ollama_translation_model: "qwen2.5:3b",
      ollama_base_url: standin.base("ollama"),
    });
  }

  it("says why a batch the store refused was not kept, and waits to retry instead of asking again at once", async () => {
    await twoTagsTheStoreRefuses();
    await openTab("Background Translation");
    const alert = app.page.locator(".translation-status-panel").getByRole("alert");
    await expect
      .poll(() => alert.textContent())
      .toMatch(/^Couldn't save the latest translations: database error: .*database or disk is full/);
    await app.page.getByText("Retrying soon", { exact: true }).waitFor();
    expect(standin.log.filter((entry) => entry.method === "POST")).toHaveLength(1);
    await app.page.screenshot({ path: artifactPath("translation-background-save-failed.png"), fullPage: true });
  });

  it("reads as stopped, with the counts and the reason, once the store has refused every attempt", async () => {
    await twoTagsTheStoreRefuses();
    // The page's clock, so that the engine's back-off (30 s, then 60 s) passes at once.
    await app.page.clock.install();
    await openTab("Background Translation");
    const calls = () => standin.log.filter((entry) => entry.method === "POST").length;
    let refusedSaves = 0;
    app.page.on("response", (response) => {
      if (response.url().endsWith("/invoke/save_tag_translations")) refusedSaves += 1;
    });
    for (const [attempt, backOff] of [
      [1, 31_000],
      [2, 61_000],
    ] as const) {
      // The refused save, then the pass that sets the retry timer the clock then runs out.
      await expect.poll(() => refusedSaves).toBe(attempt);
      await app.page.getByText("Retrying soon", { exact: true }).waitFor();
      expect(calls()).toBe(attempt);
      await app.page.clock.runFor(backOff);
    }
    const panel = app.page.locator(".translation-status-panel");
    await panel.getByText("Stopped: 2 of 2 tags were given up because their translations could not be saved; 0 translated.").waitFor();
    expect(calls()).toBe(3);
    expect(await panel.getByText("Done", { exact: true }).count()).toBe(0);
    expect(await app.page.getByText("Translation complete").count()).toBe(0);
    expect(await panel.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("0");
    const list = app.page.locator(".translation-table");
    await expect.poll(() => list.getByText("Failed", { exact: true }).count()).toBe(2);
    await app.page.screenshot({ path: artifactPath("translation-background-stopped.png"), fullPage: true });
  });
});

// A translation server that answers but refuses, for a user who reads Japanese or Korean: the
// panel says why and what to fix, never "Waiting for model", and opens the settings that mend it.
describe.each([
  {
    language: "ja",
    theme: "dark",
    reason: "key",
    status: 401,
    body: { error: { message: "Invalid API key", type: "invalid_request_error", code: "invalid_api_key" } },
  },
  { language: "ko", theme: "light", reason: "credit", status: 402, body: { error: { message: "Insufficient credits.", code: 402 } } },
] as const)("a translation server that refuses, in $language", ({ language, theme, reason, status, body }) => {
  it(`says that it refused for ${reason}, with the way to the settings`, async () => {
    const t = UI_TEXTS[language];
    const texts = t.translationSettings.backgroundStatus;
    const [imageId] = insertImageRows(app.server, 1);
    await ok("save_prompt_chunks", {
      sourceImageId: imageId,
      chunks: [{ category: "CUSTOM", textEn: "red scarf, blue sky", confidence: 1 }],
    });
    await settings({
      app_language: "ko",
      theme,
      enable_local_translation: "true",
      translation_provider: "custom",
      translation_custom_base_url: `${standin.base("custom")}/v1`,
      translation_custom_model: "qwen2.5-3b",
    });
    // The server refuses every call, as a real one does until it is mended.
    standin.fail("custom generate", ...Array.from({ length: 20 }, () => ({ status, body })));
    await openIn(app.page, app.server.url, language, theme);
    await sidebar(app.page).open(t.frame.nav.settings);
    await app.page.getByRole("button", { name: t.aiProviders.tabs.backgroundTranslation, exact: true }).click();
    const panel = app.page.locator(".translation-status-panel");
    await panel.getByText(reason === "key" ? texts.refusedKey : texts.refusedCredit).waitFor();
    await panel.getByText(texts.refusedBadge, { exact: true }).waitFor();
    expect(await panel.getByText(texts.waitingForModel).count()).toBe(0);
    await app.page.screenshot({ path: artifactPath(`translation-refused-${reason}-${language}-${theme}.png`), fullPage: true });
    await panel.getByRole("button", { name: texts.openTranslationSettings }).click();
    await app.page.getByRole("heading", { level: 1, name: t.aiProviders.tabs.translation }).waitFor();
  });
});

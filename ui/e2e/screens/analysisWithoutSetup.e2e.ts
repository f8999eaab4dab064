// Analysis on a desktop without a keyring (the devserver's keychain answers "unavailable", as a
// session without a Secret Service does) or without a provider set up, in Chromium against
// quillnook-devserver with the model-servers stand-in: a server that needs no key works, one that
// needs a key says no keyring is running, an import asks its question once, and a batch that
// fails for one reason says so in one notice.
import { execFileSync } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { interpolate } from "../../src/i18n/interpolate";
import { UI_TEXTS } from "../../src/i18n/allTexts";
import { PROVIDER_LABELS } from "../../src/analysis/providers/providerKinds";
import { ANALYSIS_CATEGORY_KEYS } from "../../src/library/categories";
import { start, type ModelServersStandin } from "../standins/modelServers";
import { invokeCommand, testControl, useAppPage } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import { dropFiles, inspector, quiet, sidebar, waitForDropTarget } from "../support/ui";

let folder: string;

beforeAll(async () => {
  folder = await mkdtemp(join(tmpdir(), "qn-no-setup-"));
});

afterAll(async () => {
  if (folder) await rm(folder, { recursive: true, force: true });
});

/** `count` small libvips pictures named after `stem`. */
function pictures(stem: string, count: number): string[] {
  return Array.from({ length: count }, (_, i) => {
    const path = join(folder, `${stem}-${i + 1}.png`);
    execFileSync("vips", ["black", path, String(40 + i), "32"]);
    return path;
  });
}

const answer = (tags: Record<string, string[]>) =>
  JSON.stringify({
    subject_type: "PHOTO_PERSON",
    tags: { ...Object.fromEntries(ANALYSIS_CATEGORY_KEYS.map((key) => [key, []])), ...tags },
  });

/**
 * Records every toast and dialog as it appears, so that a test can say afterwards how many came,
 * including any that left again.
 */
async function recordNotices(page: Page): Promise<() => Promise<string[]>> {
  await page.evaluate(() => {
    const shown: string[] = [];
    (window as unknown as { noticesShown: string[] }).noticesShown = shown;
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (!(node instanceof HTMLElement)) continue;
          for (const element of [node, ...node.querySelectorAll<HTMLElement>("*")]) {
            if (element.matches("[data-toast-viewport] [role=alert]")) shown.push(`toast ${element.textContent}`);
            if (element.matches("[role=dialog]")) shown.push(`dialog ${element.querySelector("h3")?.textContent}`);
          }
        }
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
  return () => page.evaluate(() => (window as unknown as { noticesShown: string[] }).noticesShown);
}

/** The toasts of the analyses among `notices`: every toast but an import's own outcome. */
const analysisToasts = (notices: string[]) =>
  notices.filter((notice) => notice.startsWith("toast") && !notice.startsWith("toast Imported"));

describe("analysis on a desktop without a keyring or a provider", () => {
  const app = useAppPage({ onboarded: true, pageMode: "test-endpoints" });
  let standin: ModelServersStandin;

  beforeEach(async () => {
    standin = await start();
  });
  afterEach(() => standin.stop());

  const data = async <T>(command: string, args: object = {}) => (await invokeCommand(app.server, command, args)).data as T;
  const posts = (route: string) => standin.log.filter((entry) => entry.route === route && entry.method === "POST");

  /** Sets the settings, opens the page in the language with the stand-in as Gemini, and waits until drops are heard. */
  async function openVault(settings: Record<string, string>, language = "en") {
    for (const [key, value] of Object.entries({ app_language: "en", ...settings })) {
      await invokeCommand(app.server, "set_app_setting", { key, value });
    }
    const query = new URLSearchParams({
      "endpoint.gemini": standin.base("gemini"),
      "endpoint.modelRecommendations": standin.base("recommendations"),
    });
    await app.page.goto(`${app.server.url}/?${query}`);
    await app.page.evaluate((code) => localStorage.setItem("uiLanguage", code), language);
    await app.page.reload();
    await app.page.locator(`html[lang="${language}"]`).waitFor();
    await app.page.getByRole("button", { name: UI_TEXTS[language as "en"].vault.importing.addImages }).waitFor();
    await waitForDropTarget(app.page, app.server, join(folder, "ready.probe"));
  }

  const noKeyring = () => testControl(app.server, "/test/keychain", { mode: "unavailable" });
  const customServer = { vision_provider: "custom", custom_model: "qwen-vl" };

  it("uses a custom server that needs no key: the connection test connects and every dropped picture is analysed", async () => {
    expect(await noKeyring()).toBe(200);
    standin.answerText = answer({ subject: ["1woman"] });
    await openVault({ ...customServer, custom_base_url: `${standin.base("custom")}/v1` });
    const notices = await recordNotices(app.page);

    await sidebar(app.page).open("Settings");
    await app.page.locator(".settings-nav").getByRole("button", { name: "Vision Providers", exact: true }).click();
    await app.page.getByRole("button", { name: "Test connection" }).click();
    await app.page.getByText("Connected to the server.").waitFor();

    await sidebar(app.page).open("All Vault");
    expect(await dropFiles(app.server, pictures("keyless", 3))).toBe(200);
    // The batch's first notice, whatever it says, ends the wait: it must be its only one.
    await expect.poll(async () => analysisToasts(await notices()).length).toBeGreaterThan(0);
    expect(analysisToasts(await notices())).toEqual(["toast Decompose complete for 3 images"]);
    expect(posts("custom")).toHaveLength(3);
    const images = await data<{ id: string; isDemo: boolean }[]>("list_all_source_images");
    for (const image of images.filter((one) => !one.isDemo)) {
      expect(await data<{ textEn: string }[]>("list_prompt_chunks", { sourceImageId: image.id })).toMatchObject([{ textEn: "1woman" }]);
    }
    expect((await notices()).join("\n")).not.toMatch(/secure storage|org\.freedesktop|keyring/i);
  });

  it("says once, for a whole batch, that a custom server asks for a key no keyring can keep; each card keeps its reason", async () => {
    expect(await noKeyring()).toBe(200);
    standin.keys.custom = "sk-needed-0001";
    const refused = {
      status: 401,
      body: { error: { message: "Invalid API key", type: "invalid_request_error", code: "invalid_api_key" } },
    };
    standin.fail("custom generate", ...Array.from({ length: 8 }, () => refused));
    await openVault({ ...customServer, custom_base_url: `${standin.base("custom")}/v1` });
    const notices = await recordNotices(app.page);

    expect(await dropFiles(app.server, pictures("keyed", 4))).toBe(200);
    const t = UI_TEXTS.en;
    const batch = interpolate(t.visionErrors.batchFailed, { count: "4", reason: t.connectionErrors.authNoKeyring });
    await app.page.locator("[data-toast-viewport] [role=alert]").filter({ hasText: batch }).waitFor();
    expect(posts("custom")).toHaveLength(4);
    expect(analysisToasts(await notices())).toEqual([`toast ${batch}`]);

    // Each picture keeps its own reason: on its card, and in the inspector.
    const cardReason = interpolate(t.cards.analysisFailed, { reason: t.connectionErrors.authNoKeyring });
    await expect.poll(() => app.page.locator(`.source-card [role=img][aria-label="${cardReason}"]`).count()).toBe(4);
    const [image] = (await data<{ id: string; isDemo: boolean }[]>("list_all_source_images")).filter((one) => !one.isDemo);
    const shownImage = await inspector(app.page).open(image!.id);
    await shownImage.getByRole("alert").filter({ hasText: t.connectionErrors.authNoKeyring }).waitFor();
    await app.page.screenshot({ path: artifactPath("analysis-no-keyring-custom-key.png") });
  });

  it("says once per batch and reason how many pictures a spent budget left unanalysed", async () => {
    await invokeCommand(app.server, "set_api_key", { provider: "gemini", apiKey: "test-gemini-key-0001" });
    standin.keys.gemini = "test-gemini-key-0001";
    const capped = {
      status: 429,
      body: { error: { code: 429, message: "Your project has exceeded its monthly spend cap.", status: "RESOURCE_EXHAUSTED" } },
    };
    standin.fail("gemini generate", ...Array.from({ length: 12 }, () => capped));
    await openVault({ gemini_rate_tier: "paid" });
    const notices = await recordNotices(app.page);

    expect(await dropFiles(app.server, pictures("capped", 3))).toBe(200);
    const t = UI_TEXTS.en;
    const batch = interpolate(t.visionErrors.batchFailed, { count: "3", reason: t.connectionErrors.billing });
    await app.page.locator("[data-toast-viewport] [role=alert]").filter({ hasText: batch }).waitFor();
    // One call a picture: a spent budget is final at the first model.
    expect(posts("gemini")).toHaveLength(3);
    expect((await notices()).filter((notice) => notice.includes(t.connectionErrors.billing))).toEqual([`toast ${batch}`]);
  });

  it("asks once per import batch with no provider set up; Cancel leaves the batch unanalysed and says so once", async () => {
    await openVault({});
    const notices = await recordNotices(app.page);
    // The first import goes through; the others wait until the question has been answered.
    let calls = 0;
    let answered!: () => void;
    const cancelled = new Promise<void>((release) => (answered = release));
    await app.page.route("**/invoke/import_source_image", async (route) => {
      calls += 1;
      if (calls > 1) await cancelled;
      await route.continue();
    });

    expect(await dropFiles(app.server, pictures("unset", 4))).toBe(200);
    const dialog = app.page.getByRole("dialog", { name: "API key required" });
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    answered();
    const t = UI_TEXTS.en;
    await app.page.getByText(interpolate(t.vault.importing.importedAll, { count: 4 })).waitFor();
    await quiet(app.page);
    const shown = await notices();
    expect(shown.filter((notice) => notice.startsWith("dialog"))).toEqual(["dialog API key required"]);
    expect(shown.filter((notice) => notice === `toast ${t.visionSetup.batchUnanalysed}`)).toHaveLength(1);
    expect(posts("gemini")).toEqual([]);

    // A new drop is a new batch: it asks again, once.
    expect(await dropFiles(app.server, pictures("again", 2))).toBe(200);
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await app.page.getByText(interpolate(t.vault.importing.importedAll, { count: 2 })).waitFor();
    await quiet(app.page);
    expect((await notices()).filter((notice) => notice.startsWith("dialog"))).toHaveLength(2);
  });

  describe.each([
    { language: "ja", theme: "dark" },
    { language: "ko", theme: "light" },
  ] as const)("a cloud provider without a keyring in $language", ({ language, theme }) => {
    it("asks once for the whole drop, saying no keyring is running, and calls no model", async () => {
      expect(await noKeyring()).toBe(200);
      const t = UI_TEXTS[language];
      await openVault({ theme }, language);
      const notices = await recordNotices(app.page);

      expect(await dropFiles(app.server, pictures(`cloud-${language}`, 3))).toBe(200);
      const dialog = app.page.getByRole("dialog", { name: t.visionSetup.titleApiKey });
      await dialog.waitFor();
      const provider = PROVIDER_LABELS.gemini;
      expect(await dialog.textContent()).toContain(interpolate(t.visionSetup.noKeyring, { provider }));
      await app.page.screenshot({ path: artifactPath(`analysis-no-keyring-${language}-${theme}.png`) });
      await dialog.getByRole("button", { name: t.visionSetup.cancel }).click();
      await app.page.locator("[data-toast-viewport] [role=alert]").filter({ hasText: t.visionSetup.batchUnanalysed }).waitFor();
      await app.page.screenshot({ path: artifactPath(`analysis-no-keyring-${language}-${theme}-cancelled.png`) });
      await app.page.getByText(interpolate(t.vault.importing.importedAll, { count: 3 })).waitFor();
      await quiet(app.page);
      const shown = await notices();
      expect(shown.filter((notice) => notice.startsWith("dialog"))).toEqual([`dialog ${t.visionSetup.titleApiKey}`]);
      expect(shown.join("\n")).not.toMatch(/secure storage|org\.freedesktop/i);
      expect(posts("gemini")).toEqual([]);
    });
  });
});

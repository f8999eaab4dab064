// The first run of the app's page in Chromium against quillnook-devserver on an empty data
// folder: the demo seed, the welcome with its language choice, the consent and a reload.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Request } from "playwright-core";
import { describe, expect, it } from "vitest";
import { invokeCommand, readSetting, useAppPage } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import { REPO_ROOT } from "../support/devserver";
import { quiet } from "../support/ui";

const app = useAppPage();
const golden = JSON.parse(readFileSync(join(REPO_ROOT, "tests/fixtures/demo_seed_input.json"), "utf8")) as unknown;
const SEED_UNKNOWN = "Command seed_demo_image not found";
const DEMO_SEED_ID = "5eed5eed-0000-4000-8000-7175696c6e6b";

/** Every call of one command the page makes, with its argument object. */
function recordCalls(command: string): unknown[] {
  const calls: unknown[] = [];
  app.page.on("request", (request: Request) => {
    if (request.url().endsWith(`/invoke/${command}`)) calls.push(request.postDataJSON());
  });
  return calls;
}

const consoleErrors = () => {
  const lines: string[] = [];
  app.page.on("console", (message) => {
    if (message.type() === "error") lines.push(message.text());
  });
  return lines;
};

describe("the first run", () => {
  it("seeds the demo guide, asks for a language, switches to Japanese, stores consent and stays onboarded", async () => {
    const { page, server } = app;
    const seeds = recordCalls("seed_demo_image");
    const seedAnswer = page.waitForResponse((response) => response.url().endsWith("/invoke/seed_demo_image"));
    const errors = consoleErrors();
    await page.goto(server.url);

    const welcome = page.getByRole("dialog", { name: "Welcome to QuillNook" });
    await welcome.waitFor();
    expect(seeds).toEqual([{ input: golden }]);
    // The real seed: the guide is the library's one image, with the picture the program carries.
    const seeded = (await (await seedAnswer).json()) as {
      status: string;
      data: { id: string; isDemo: boolean; width: number; height: number };
    };
    expect(seeded.status).toBe("ok");
    expect([seeded.data.id, seeded.data.isDemo, seeded.data.width, seeded.data.height]).toEqual([DEMO_SEED_ID, true, 1920, 1080]);
    const probe = await invokeCommand(server, "search_vault_images_paginated", {
      input: { personaId: null, unmappedOnly: false, tags: [], matchMode: "AND", query: null, subjectTypes: [], cursor: null, limit: 2 },
    });
    expect((probe.data as { items: { id: string; isDemo: boolean }[] }).items.map((image) => [image.id, image.isDemo])).toEqual([
      [DEMO_SEED_ID, true],
    ]);
    expect(errors.filter((line) => line.startsWith("seedDemoImage failed"))).toEqual([]);

    expect(await welcome.getByRole("radio").allTextContents()).toEqual([
      "English",
      "한국어",
      "日本語",
      "简体中文",
      "繁體中文",
      "Español",
      "Português",
    ]);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Explore QuillNook");
    await page.screenshot({ path: artifactPath("onboarding-welcome.png") });

    // Without a language: the alert line, the tinted group and its shake; the step stays.
    await welcome.getByRole("button", { name: "Explore QuillNook" }).click();
    await welcome.getByRole("alert").filter({ hasText: "Please select a language to continue" }).waitFor();
    const group = welcome.getByRole("radiogroup", { name: "Language" });
    expect(await group.getAttribute("data-invalid")).toBe("true");
    expect(await group.evaluate((element) => getComputedStyle(element).animationName)).toBe("welcome-modal-shake");
    await page.screenshot({ path: artifactPath("onboarding-welcome-language-required.png") });

    await welcome.getByRole("radio", { name: "日本語" }).click();
    const welcomeJa = page.getByRole("dialog", { name: "QuillNook へようこそ" });
    await welcomeJa.waitFor();
    expect(await welcomeJa.getByRole("alert").count()).toBe(0);
    expect(await page.evaluate(() => [document.documentElement.lang, localStorage.getItem("uiLanguage")])).toEqual(["ja", "ja"]);
    await expect.poll(() => readSetting(server, "app_language")).toBe("ja");
    await expect.poll(() => readSetting(server, "include_translations_in_cloud_decompose")).toBe("true");

    await welcomeJa.getByRole("button", { name: "QuillNook を使ってみる" }).click();
    const consent = page.getByRole("dialog", { name: "バグ修正にご協力ください" });
    await consent.getByText("設定 > 一般 でいつでも変更できます。", { exact: false }).waitFor();
    await page.screenshot({ path: artifactPath("onboarding-consent-ja.png") });
    await consent.getByRole("button", { name: "許可する" }).click();
    await consent.waitFor({ state: "detached" });
    expect(await readSetting(server, "error_reporting_opted_in")).toBe("true");
    expect(await readSetting(server, "has_completed_onboarding")).toBe("true");
    expect(await page.locator(".app-titlebar-title").textContent()).toBe("quillnook — 保管庫全体");

    // The next start asks nothing and stays Japanese.
    const flagRead = page.waitForResponse(
      (response) =>
        response.url().endsWith("/invoke/get_app_setting") && response.request().postData()?.includes("has_completed_onboarding") === true,
    );
    await page.reload();
    await flagRead;
    await page.locator(".app-titlebar-title").waitFor();
    await quiet(page);
    expect(await page.getByRole("dialog").count()).toBe(0);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("ja");
    await page.screenshot({ path: artifactPath("onboarding-done-ja.png") });
    expect(app.pageErrors).toEqual([]);
  });

  it("shows the welcome when the seed answers that the command is not available, and No thanks stores false", async () => {
    const { page, server } = app;
    await page.route("**/invoke/seed_demo_image", (route) =>
      route.fulfill({ contentType: "application/json", body: JSON.stringify({ status: "error", error: SEED_UNKNOWN }) }),
    );
    const errors = consoleErrors();
    await page.goto(server.url);
    const welcome = page.getByRole("dialog", { name: "Welcome to QuillNook" });
    await welcome.waitFor();
    expect(errors.filter((line) => line.startsWith("seedDemoImage failed"))).toHaveLength(1);
    await welcome.getByRole("radio", { name: "English" }).click();
    await expect.poll(() => readSetting(server, "include_translations_in_cloud_decompose")).toBe("false");
    await welcome.getByRole("button", { name: "Set Up API Key" }).click();
    const consent = page.getByRole("dialog", { name: "Help us fix bugs" });
    await consent.getByText("You can change this any time in Settings > General.", { exact: false }).waitFor();
    await page.screenshot({ path: artifactPath("onboarding-consent.png") });
    await consent.getByRole("button", { name: "No thanks" }).click();
    await page.getByRole("heading", { level: 1, name: "Vision Providers" }).waitFor();
    expect(await readSetting(server, "error_reporting_opted_in")).toBe("false");
    expect(await readSetting(server, "has_completed_onboarding")).toBe("true");
  });
});

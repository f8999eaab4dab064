// The app's own page in Chromium against quillnook-devserver on a data folder whose first-run
// welcome has been answered: the policy and first paint, the frame's navigation, appearance
// with its rollback, and the unlock banner with a keychain that cancels.
import { readdir } from "node:fs/promises";
import { beforeEach, describe, expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { invokeCommand, readSetting, testControl, useAppPage } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import { quiet, settings, sidebar } from "../support/ui";

const app = useAppPage({ onboarded: true });
let page: typeof app.page;
let pageErrors: string[];

beforeEach(() => {
  page = app.page;
  pageErrors = app.pageErrors;
});

async function openApp() {
  await page.goto(app.server.url);
  await page.locator(".app-titlebar-title").waitFor();
}

const titleText = () => page.locator(".app-titlebar-title").textContent();
const rootState = () =>
  page.evaluate(() => ({
    theme: document.documentElement.getAttribute("data-theme"),
    tagColors: document.documentElement.getAttribute("data-tag-colors"),
    accent: document.documentElement.style.getPropertyValue("--color-accent"),
  }));

async function setting(key: string): Promise<unknown> {
  return readSetting(app.server, key);
}

/** Holds the app's script module until released, so only the page's inline scripts have run. */
async function holdAppScript(): Promise<() => void> {
  let release = () => {};
  const gate = new Promise<void>((resolve) => (release = resolve));
  await page.route(/\/assets\/index-[^/]*\.js$/, async (route) => {
    await gate;
    await route.continue();
  });
  return release;
}

/**
 * The strongest contrast between any pixel of an element's picture and its corner pixel (the
 * surface it stands on), as WCAG reckons it: what a glyph drawn there reaches at best. The picture
 * is decoded in a blank page of the same browser.
 */
async function glyphContrast(element: Locator): Promise<number> {
  const png = (await element.screenshot()).toString("base64");
  const scratch = await app.context.newPage();
  try {
    return await scratch.evaluate(async (data) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = document.createElement("canvas");
      [canvas.width, canvas.height] = [image.width, image.height];
      const context = canvas.getContext("2d")!;
      context.drawImage(image, 0, 0);
      const pixels = context.getImageData(0, 0, image.width, image.height).data;
      const luminance = (at: number) => {
        const linear = (c: number) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
        return 0.2126 * linear(pixels[at]!) + 0.7152 * linear(pixels[at + 1]!) + 0.0722 * linear(pixels[at + 2]!);
      };
      const surface = luminance(0);
      let best = 1;
      for (let at = 0; at < pixels.length; at += 4) {
        const [light, dark] = [luminance(at), surface].sort((a, b) => b - a);
        best = Math.max(best, (light! + 0.05) / (dark! + 0.05));
      }
      return best;
    }, png);
  } finally {
    await scratch.close();
  }
}

describe("the app page in Chromium", () => {
  it.each(["light", "dark"] as const)("draws the window buttons' glyphs at 3:1 or more in the %s theme", async (theme) => {
    await invokeCommand(app.server, "set_app_setting", { key: "theme", value: theme });
    await page.addInitScript((mode) => localStorage.setItem("theme", mode), theme);
    await openApp();
    await page.locator(`html[data-theme="${theme}"]`).waitFor();
    const controls = page.locator(".app-titlebar-windows-controls");
    await page.mouse.move(400, 400);
    const ratios: Record<string, number> = {};
    for (const name of ["Minimize", "Maximize", "Close"]) {
      ratios[name] = Math.round((await glyphContrast(controls.getByRole("button", { name }))) * 10) / 10;
    }
    expect(
      Object.values(ratios).every((ratio) => ratio >= 3),
      JSON.stringify(ratios),
    ).toBe(true);
    await controls.screenshot({ path: artifactPath(`frame-window-buttons-${theme}.png`) });
  });

  it("boots under the policy: first paint from the inline scripts, title, no fallback panel", async () => {
    const release = await holdAppScript();
    const response = await page.goto(app.server.url, { waitUntil: "commit" });
    const policy = response!.headers()["content-security-policy"] ?? "";
    const scriptSrc = policy.split(";").find((directive) => directive.trim().startsWith("script-src")) ?? "";
    // Every script file of the page (the module and the chunks it loads on first use) and the two
    // inline scripts, each by its hash.
    const files = await readdir(app.pageDir, { recursive: true });
    const scriptFiles = files.filter((name) => /\.m?js$/.test(name)).length;
    expect(scriptFiles).toBeGreaterThan(0);
    expect(scriptSrc.match(/'sha256-[A-Za-z0-9+/]+={0,2}'/g)).toHaveLength(scriptFiles + 2);

    // Before any script of the app has run, the inline script painted the defaults.
    await page.waitForFunction(() => document.documentElement.hasAttribute("data-tag-colors"));
    expect(await rootState()).toEqual({ theme: "dark", tagColors: "color", accent: "#8B5CF6" });
    expect(await page.evaluate(() => document.getElementById("root")?.childElementCount)).toBe(0);
    release();

    await page.locator(".app-titlebar-title").waitFor();
    expect(await page.title()).toBe("quillnook");
    expect(await titleText()).toBe("quillnook — All Vault");
    expect(await rootState()).toEqual({ theme: "dark", tagColors: "color", accent: "#8B5CF6" });
    await quiet(page);
    expect(await page.getByText("Something went wrong").count()).toBe(0);
    expect(pageErrors).toEqual([]);
    await page.screenshot({ path: artifactPath("frame-dark.png") });
  });

  it("moves title and marks with the sidebar, opens General and, from the status, AI Settings", async () => {
    await openApp();
    for (const [row, title] of [
      ["Inbox", "Inbox"],
      ["Templates", "Prompt Templates"],
      ["Tag Insights", "Tag Insights"],
      ["Settings", "Settings"],
    ] as const) {
      await sidebar(page).open(row);
      await expect.poll(titleText).toBe(`quillnook — ${title}`);
      expect(await sidebar(page).activeRows()).toEqual([row]);
    }
    await page.getByRole("heading", { level: 1, name: "General" }).waitFor();

    const status = page.getByTitle("Open Vision Provider settings");
    expect(await status.textContent()).toBe("Cloud · Missing Key");
    await page.getByRole("button", { name: "All Vault" }).click();
    await expect.poll(titleText).toBe("quillnook — All Vault");
    await status.click();
    await page.getByRole("heading", { level: 1, name: "Vision Providers" }).waitFor();
    expect(await page.getByRole("button", { name: "Vision Providers" }).getAttribute("aria-current")).toBe("page");
    expect(await sidebar(page).activeRows()).toEqual(["Settings"]);

    // The page's own window buttons reach the shell; a press on them never drags.
    await page.getByRole("button", { name: "Minimize" }).click();
    await page.locator(".app-titlebar-title").dispatchEvent("mousedown", { button: 0, detail: 1 });
    // Each press sends its call without waiting for it: the log is read until both have arrived.
    const windowCalls = async () => {
      const log = (await (await fetch(`${app.server.url}/test/log`)).json()) as unknown[];
      return JSON.stringify(log).match(/minimize|start_dragging|toggle_maximize/g);
    };
    await expect.poll(windowCalls).toEqual(["minimize", "start_dragging"]);
    expect(pageErrors).toEqual([]);
  });

  it("asks the shell to close the window from the title bar's × while a dialog is open, and keeps the dialog", async () => {
    await openApp();
    await sidebar(page).open("Settings");
    await page.getByRole("button", { name: "Report a bug" }).click();
    const dialog = page.getByRole("dialog", { name: "Report a bug" });
    await dialog.waitFor();
    // A real click: the press must reach the button, not whatever lies over it.
    await page.locator(".app-titlebar").getByRole("button", { name: "Close" }).click();
    const closeCalls = async () => {
      const log = (await (await fetch(`${app.server.url}/test/log`)).json()) as { plugin?: string; command?: string; heldBack?: boolean }[];
      return log.filter((entry) => entry.plugin === "window" && entry.command === "close");
    };
    await expect.poll(closeCalls).toEqual([{ plugin: "window", command: "close", heldBack: false }]);
    // The close guard decides about the window; the dialog is not what the × closes.
    expect(await dialog.isVisible()).toBe(true);
    await page.screenshot({ path: artifactPath("frame-close-over-dialog.png") });
  });

  it("applies Light to the page, the mirror and the setting, and paints the next load light first", async () => {
    await openApp();
    await settings(page).openGeneral();
    await page.screenshot({ path: artifactPath("settings-general-dark.png") });
    await page.getByRole("button", { name: "Light", exact: true }).click();
    await expect.poll(async () => (await rootState()).theme).toBe("light");
    expect(await page.evaluate(() => localStorage.getItem("theme"))).toBe("light");
    expect(await setting("theme")).toBe("light");

    await page.getByRole("button", { name: "Rose" }).click();
    await expect.poll(async () => (await rootState()).accent).toBe("#F43F5E");
    expect(await setting("accent_color")).toBe("rose");
    await page.screenshot({ path: artifactPath("settings-general-light-rose.png") });

    const release = await holdAppScript();
    await page.reload({ waitUntil: "commit" });
    await page.waitForFunction(() => document.documentElement.hasAttribute("data-tag-colors"));
    expect(await rootState()).toEqual({ theme: "light", tagColors: "color", accent: "#F43F5E" });
    expect(await page.evaluate(() => document.getElementById("root")?.childElementCount)).toBe(0);
    release();
    await page.locator(".app-titlebar-title").waitFor();
    await page.screenshot({ path: artifactPath("frame-light.png") });
    expect(pageErrors).toEqual([]);
  });

  it("rolls back a failing write: Monotone returns to colour, Light is never applied", async () => {
    await openApp();
    await settings(page).openGeneral();
    await page.route("**/invoke/set_app_setting", (route) =>
      route.fulfill({
        contentType: "application/json",
        body: JSON.stringify({ status: "error", error: "database error: disk I/O error" }),
      }),
    );
    const tagColors = page.getByRole("group", { name: "Tag Colors" });
    await tagColors.getByRole("button", { name: "Monotone" }).click();
    await expect.poll(async () => (await rootState()).tagColors).toBe("color");
    expect(await page.evaluate(() => localStorage.getItem("tagColorMode"))).toBe("color");
    expect(await tagColors.getByRole("button", { name: "Color" }).getAttribute("aria-pressed")).toBe("true");

    await page.getByRole("button", { name: "Light", exact: true }).click();
    await quiet(page);
    expect((await rootState()).theme).toBe("dark");
    expect(await page.getByRole("button", { name: "Dark", exact: true }).getAttribute("aria-pressed")).toBe("true");
    expect(await setting("theme")).toBeNull();
  });

  it("shows the unlock banner for a canceled keychain, and Try again reports it still canceled", async () => {
    expect(await testControl(app.server, "/test/keychain", { mode: "cancel" })).toBe(200);
    await openApp();
    const banner = page.getByRole("status").filter({ hasText: "Access to your secure keys was canceled" });
    await banner.waitFor();
    await page.screenshot({ path: artifactPath("frame-unlock-banner.png") });
    await banner.getByRole("button", { name: "Try again" }).click();
    await banner.getByText("Still canceled. Choose “Allow” or “Always Allow” in the system dialog to continue.").waitFor();

    expect(await testControl(app.server, "/test/keychain", { mode: "ok" })).toBe(200);
    await banner.getByRole("button", { name: "Try again" }).click();
    await banner.waitFor({ state: "detached" });
  });

  it("sets lang from a stored interface language", async () => {
    await page.addInitScript(() => localStorage.setItem("uiLanguage", "ja"));
    await openApp();
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe("ja");
  });
});

// What a screen reader hears, read from the page's roles and accessible names in Chromium against
// quillnook-devserver: the window's landmarks are named, each chunk's buttons say which chunk they
// act on, and the theme is a choice whose current answer is pressed and can still be reached.
import { execFile } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { invokeCommand, useAppPage } from "../support/appPage";
import { inspector, settings } from "../support/ui";

const run = promisify(execFile);
let folder: string;

beforeAll(async () => {
  folder = await mkdtemp(join(tmpdir(), "qn-reader-"));
});

afterAll(async () => {
  if (folder) await rm(folder, { recursive: true, force: true });
});

describe("the window as a screen reader reads it", () => {
  const app = useAppPage({ onboarded: true, viewport: { width: 1440, height: 900 } });

  it("names the title bar, the sidebar and the main area, the main area after the view it shows", async () => {
    const { page } = app;
    await page.goto(app.server.url);
    await page.getByRole("heading", { level: 1, name: "Vault" }).waitFor();
    expect(await page.getByRole("banner", { name: "Title bar" }).count()).toBe(1);
    expect(await page.getByRole("navigation", { name: "Views and personas" }).count()).toBe(1);
    expect(await page.getByRole("main", { name: "All Vault" }).count()).toBe(1);
    await page.getByRole("button", { name: "Tag Insights", exact: true }).click();
    await page.getByRole("main", { name: "Tag Insights" }).waitFor();
  });

  it("names each chunk's edit and copy buttons after the chunk's category", async () => {
    const path = join(folder, "chunks.jpg");
    await run("vips", ["gaussnoise", path, "640", "480"]);
    const imported = await invokeCommand(app.server, "import_source_image", {
      sourcePath: path,
      initialPersonaId: null,
      importId: randomUUID(),
    });
    const image = imported.data as { id: string };
    const categories = ["SUBJECT", "HAIR_STYLE", "ATTIRE_DETAILS", "ENVIRONMENT", "LIGHTING_COLOR", "COMPOSITION"];
    const saved = await invokeCommand(app.server, "save_prompt_chunks", {
      sourceImageId: image.id,
      chunks: categories.map((category, n) => ({ category, textEn: `tag ${n}, other ${n}`, confidence: 0.9 })),
    });
    expect(saved.status).toBe("ok");
    const { page } = app;
    await page.goto(app.server.url);
    const modal = await inspector(page).open(image.id);
    await expect.poll(() => modal.locator(".chunk-editor").count()).toBe(categories.length);

    const names = async (pattern: RegExp) =>
      modal.getByRole("button", { name: pattern }).evaluateAll((buttons) => buttons.map((button) => button.getAttribute("aria-label")));
    const edits = await names(/^Edit .+ text$/);
    expect(edits).toEqual(
      ["Subject", "Hair Style", "Attire & Details", "Environment", "Lighting & Palette", "Composition"].map(
        (label) => `Edit ${label} text`,
      ),
    );
    const copies = await names(/^Copy .+ tags$/);
    expect(new Set(copies).size).toBe(categories.length);
    // The plain wording is no button's whole name any more.
    expect(await modal.getByRole("button", { name: "Edit text", exact: true }).count()).toBe(0);
  });

  it("gives the theme as a choice of two: the current one pressed and reachable, the other not pressed", async () => {
    const { page } = app;
    await page.goto(app.server.url);
    await settings(page).openGeneral();
    const theme = page.getByRole("group", { name: "Theme" });
    const dark = theme.getByRole("button", { name: "Dark", pressed: true });
    const light = theme.getByRole("button", { name: "Light", pressed: false });
    expect([await dark.count(), await light.count()]).toEqual([1, 1]);
    expect(await dark.isDisabled()).toBe(false);
    // Tab reaches the current answer, and Enter on the other one (before it) chooses it.
    await dark.focus();
    expect(await dark.evaluate((button) => button === document.activeElement)).toBe(true);
    await page.keyboard.press("Shift+Tab");
    expect(await light.evaluate((button) => button === document.activeElement)).toBe(true);
    await page.keyboard.press("Enter");
    await page.locator('html[data-theme="light"]').waitFor();
    await theme.getByRole("button", { name: "Light", pressed: true }).waitFor();
    expect(await theme.getByRole("button", { name: "Dark", pressed: false }).count()).toBe(1);
    // The tag colours are the same kind of choice.
    const tagColors = page.getByRole("group", { name: "Tag Colors" });
    expect(await tagColors.getByRole("button", { name: "Color", pressed: true }).isDisabled()).toBe(false);
  });
});

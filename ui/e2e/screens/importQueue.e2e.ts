// The import control in Chromium against quillnook-devserver: files dropped on the window (the
// devserver's /test/drop sends the shell's drag events) are checked, shown as pending cards and
// imported one after another; a cancel ends quietly; persona switches leave one listener.
import { execFileSync } from "node:child_process";
import { copyFile, mkdir, mkdtemp, rm, rename, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page, Route } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { interpolate } from "../../src/i18n/interpolate";
import { UI_TEXTS } from "../../src/i18n/allTexts";
import { invokeCommand, useAppPage } from "../support/appPage";
import { startDevserver, type Devserver } from "../support/devserver";
import { artifactPath } from "../support/artifacts";
import { dropFiles, gallery, openIn, quiet, sidebar, waitForDropTarget as waitForDropTargetOf } from "../support/ui";

let folder: string;

/** A real image of the given size, written by libvips; the name keeps its casing. */
function makeImage(name: string, width: number, height: number): string {
  const lower = join(folder, `made-${name.toLowerCase()}`);
  execFileSync("vips", ["black", lower, String(width), String(height)]);
  return lower;
}

beforeAll(async () => {
  folder = await mkdtemp(join(tmpdir(), "qn-import-"));
  await rename(makeImage("a.png", 96, 64), join(folder, "a.png"));
  await rename(makeImage("c.jpg", 64, 96), join(folder, "c.JPG"));
  await writeFile(join(folder, "b.txt"), "not an image");
});

afterAll(async () => {
  if (folder) await rm(folder, { recursive: true, force: true });
});

/** Holds each import call until the test releases it; records when calls leave and answer. */
async function holdImports(page: Page) {
  const log: string[] = [];
  const held = new Map<string, () => void>();
  await page.route("**/invoke/import_source_image", async (route: Route) => {
    const name = String(JSON.parse(route.request().postData() ?? "{}").sourcePath)
      .split("/")
      .pop()!;
    log.push(`sent ${name}`);
    await new Promise<void>((release) => held.set(name, release));
    const response = await route.fetch();
    log.push(`answered ${name}`);
    await route.fulfill({ response });
  });
  return {
    log,
    release: async (name: string) => {
      await expect.poll(() => held.has(name)).toBe(true);
      held.get(name)!();
    },
  };
}

/** Records, in order, each pending card and image card as it first appears in the gallery. */
async function watchGallery(page: Page) {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { gallerySeen: string[] }).gallerySeen = seen;
    const note = () => {
      const pending = Array.from(document.querySelectorAll(".pending-import-card__name"), (node) => `pending ${node.textContent}`);
      const images = Array.from(document.querySelectorAll(".justified-grid img"), (node) => `image ${(node as HTMLImageElement).alt}`);
      const toasts = Array.from(document.querySelectorAll("[data-toast-viewport] [role=alert]"), (node) => `toast ${node.textContent}`);
      const snapshot = [...toasts, ...pending, ...images].join(" + ");
      if (seen[seen.length - 1] !== snapshot) seen.push(snapshot);
    };
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  return () => page.evaluate(() => (window as unknown as { gallerySeen: string[] }).gallerySeen);
}

describe("the import queue in Chromium against quillnook-devserver", () => {
  const app = useAppPage({ onboarded: true });
  const drop = (paths: string[]) => dropFiles(app.server, paths);

  const waitForDropTarget = () => waitForDropTargetOf(app.page, app.server, join(folder, "ready.probe"));

  async function openVault() {
    await app.page.goto(app.server.url);
    await app.page.getByRole("button", { name: "Add Images" }).waitFor();
    await waitForDropTarget();
  }

  it("refuses b.txt, shows two pending cards, then imports a.png and c.JPG one after another in drop order", async () => {
    await openVault();
    const imports = await holdImports(app.page);
    const seen = await watchGallery(app.page);

    expect(await drop([join(folder, "a.png"), join(folder, "b.txt"), join(folder, "c.JPG")])).toBe(200);
    await expect.poll(seen).toContain("pending a.png + pending c.JPG");
    await app.page.getByRole("button", { name: "Importing..." }).waitFor();

    await imports.release("a.png");
    await expect.poll(seen).toContain("pending c.JPG + image a.png");
    await imports.release("c.JPG");
    await gallery(app.page).images().nth(1).waitFor();
    await app.page.getByRole("button", { name: "Add Images" }).waitFor();
    // The drop says its outcome once, when its last file has gone through, naming the refused one.
    const summary = "toast Imported 2 of 3 files. Not imported: b.txt — Unsupported format: .txt (Allowed: PNG, JPG, JPEG, WEBP)";
    await expect.poll(async () => (await seen()).some((state) => state.startsWith(`${summary} + image`))).toBe(true);

    // Serial: the second call left only after the first had its answer.
    expect(imports.log).toEqual(["sent a.png", "answered a.png", "sent c.JPG", "answered c.JPG"]);
    const states = await seen();
    const pendingBoth = states.findIndex((state) => state.includes("pending a.png + pending c.JPG"));
    const firstImage = states.findIndex((state) => state.includes("image a.png"));
    expect(pendingBoth).toBeGreaterThanOrEqual(0);
    expect(firstImage).toBeGreaterThan(pendingBoth);
    expect(states.slice(0, firstImage).some((state) => state.includes("image c.JPG"))).toBe(false);
    expect(states.at(-1)).not.toContain("pending");
    expect(states.join("\n")).not.toContain("Import failed");
    expect(states.filter((state) => state.includes("toast")).every((state) => state.startsWith(`${summary} +`))).toBe(true);

    const all = await invokeCommand(app.server, "list_all_source_images");
    expect((all.data as Array<{ originalName: string; width: number }>).map((image) => [image.originalName, image.width]).sort()).toEqual([
      ["a.png", 96],
      ["c.JPG", 64],
    ]);
    await app.page.screenshot({ path: artifactPath("import-queue-after-drop.png") });
  });

  it("says a burst of refusals once, naming the first files and counting the rest", async () => {
    await openVault();
    const names = Array.from({ length: 40 }, (_, i) => `note.x${String(i + 1).padStart(2, "0")}`);
    await Promise.all(names.map((name) => writeFile(join(folder, name), "not an image")));
    expect(await drop(names.map((name) => join(folder, name)))).toBe(200);
    const refusal = (name: string) => `${name} — Unsupported format: .${name.split(".")[1]} (Allowed: PNG, JPG, JPEG, WEBP)`;
    const summary = `Imported 0 of 40 files. Not imported: ${names.slice(0, 5).map(refusal).join("; ")}; and 35 more`;
    const drawn = app.page.locator("[data-toast-viewport] [role=alert]");
    await drawn.filter({ hasText: "and 35 more" }).waitFor();
    expect(await drawn.allTextContents()).toEqual([summary]);
    const box = (await drawn.boundingBox())!;
    expect(box.y + box.height).toBeLessThanOrEqual(await app.page.evaluate(() => window.innerHeight));
  });

  it("cancels a pending import with one info toast and no failure, and no image is added", async () => {
    await openVault();
    const imports = await holdImports(app.page);
    await drop([join(folder, "a.png")]);
    const card = app.page.locator(".pending-import-card");
    await card.waitFor();

    await card.getByRole("button", { name: "Cancel import" }).click();
    await expect.poll(() => card.count()).toBe(0);
    await app.page.getByText("Image import canceled.").waitFor();

    // The held call reaches the back end after the cancellation and ends at its first check.
    const answered = app.page.waitForResponse("**/invoke/import_source_image");
    await imports.release("a.png");
    expect(await (await answered).json()).toEqual({ status: "error", error: "import cancelled" });
    await app.page.getByRole("button", { name: "Add Images" }).waitFor();
    await quiet(app.page);
    expect(await app.page.getByText(/Import failed/).count()).toBe(0);
    expect((await invokeCommand(app.server, "list_all_source_images")).data).toEqual([]);
  });

  it("imports one drop once after three persona switches, for the persona shown", async () => {
    const names = ["Ada", "Bea", "Cy"];
    const ids: string[] = [];
    for (const name of names) {
      const made = await invokeCommand(app.server, "create_persona", { name });
      ids.push((made.data as { id: string }).id);
    }
    await openVault();
    for (const name of names) {
      await sidebar(app.page).open(name);
      await app.page.getByRole("heading", { name, exact: true }).waitFor();
    }
    await waitForDropTarget();
    const calls: string[] = [];
    app.page.on("request", (request) => {
      if (request.url().endsWith("/invoke/import_source_image")) calls.push(request.postData() ?? "");
    });

    await drop([join(folder, "c.JPG")]);
    await gallery(app.page).images().first().waitFor();
    await quiet(app.page);
    expect(calls.map((body) => JSON.parse(body).initialPersonaId)).toEqual([ids[2]]);
    const mine = await invokeCommand(app.server, "list_source_images", { personaId: ids[2] });
    expect((mine.data as unknown[]).length).toBe(1);
    expect(((await invokeCommand(app.server, "list_all_source_images")).data as unknown[]).length).toBe(1);
  });
});

// A drop of pictures, a file that only claims to be one and a document, in the user's language:
// the vault while the imports run, then the one notice of the drop, without the back end's words.
describe.each([
  { language: "ja", theme: "dark" },
  { language: "ko", theme: "light" },
] as const)("an import with refusals in $language", ({ language, theme }) => {
  const app = useAppPage({ onboarded: true });
  const t = UI_TEXTS[language];

  it("shows the pending cards, then one summary naming each refused file in the language", async () => {
    await writeFile(join(folder, "notes.png"), "meeting notes, not a picture");
    await writeFile(join(folder, "report.pdf"), "%PDF-1.4 not supported");
    const { page, server } = app;
    await invokeCommand(server, "set_app_setting", { key: "theme", value: theme });
    await invokeCommand(server, "set_app_setting", { key: "auto_decompose", value: "false" });
    await openIn(page, server.url, language, theme);
    await page.getByRole("button", { name: t.vault.importing.addImages }).waitFor();
    await waitForDropTargetOf(page, server, join(folder, "ready.probe"));
    const imports = await holdImports(page);

    const paths = ["a.png", "notes.png", "report.pdf", "c.JPG"].map((name) => join(folder, name));
    expect(await dropFiles(server, paths)).toBe(200);
    await expect.poll(() => page.locator(".pending-import-card").count()).toBe(3);
    await page.getByRole("button", { name: t.vault.importing.busy }).waitFor();
    await page.screenshot({ path: artifactPath(`import-refusal-${language}-${theme}-during.png`) });

    for (const name of ["a.png", "notes.png", "c.JPG"]) await imports.release(name);
    const importing = t.vault.importing;
    const failures = [
      interpolate(importing.failedFile, {
        name: "report.pdf",
        reason: interpolate(importing.unsupportedFormat, { extension: "pdf", allowed: "PNG, JPG, JPEG, WEBP" }),
      }),
      interpolate(t.backendErrors.notAnImage, { name: "notes.png" }),
    ];
    const summary = interpolate(importing.importedSome, { imported: 2, total: 4, failures: failures.join(importing.listSeparator) });
    const drawn = page.locator("[data-toast-viewport] [role=alert]");
    await drawn.filter({ hasText: "notes.png" }).waitFor();
    expect(await drawn.allTextContents()).toEqual([summary]);
    await gallery(page).images().nth(1).waitFor();
    expect(await page.locator("body").textContent()).not.toMatch(/invalid input|is not an image|Unsupported format/);
    await page.screenshot({ path: artifactPath(`import-refusal-${language}-${theme}-summary.png`) });
  });
});

/** `count` files in a folder of their own: copies of one small picture, with `refused` text files among them. */
async function manyFiles(name: string, count: number, refused: number): Promise<string[]> {
  const dir = join(folder, name);
  await mkdir(dir, { recursive: true });
  return Promise.all(
    Array.from({ length: count }, async (_, n) => {
      const refusedHere = n % Math.floor(count / refused) === 1 && n < refused * Math.floor(count / refused);
      const path = join(dir, `${refusedHere ? "notes" : "picture"}-${String(n).padStart(3, "0")}.${refusedHere ? "txt" : "png"}`);
      if (refusedHere) await writeFile(path, "not a picture");
      else await copyFile(join(folder, "a.png"), path);
      return path;
    }),
  );
}

async function closeWindow(server: Devserver): Promise<unknown> {
  const response = await fetch(`${server.url}/test/close-window`, { method: "POST", body: "{}" });
  return response.json();
}

const imageCount = async (server: Devserver) => ((await invokeCommand(server, "list_all_source_images")).data as unknown[]).length;

describe("a drop of 500 files", () => {
  const app = useAppPage({ onboarded: true, viewport: { width: 1440, height: 900 } });

  /** Opens the vault and drops `count` files (`refused` of them text), every import call held. */
  async function dropHeld(name: string, count: number, refused: number) {
    const { page, server } = app;
    await invokeCommand(server, "set_app_setting", { key: "auto_decompose", value: "false" });
    const files = await manyFiles(name, count, refused);
    await page.goto(server.url);
    await page.getByRole("button", { name: "Add Images" }).waitFor();
    await waitForDropTargetOf(page, server, join(folder, "ready.probe"));
    const imports = await holdImports(page);
    expect(await dropFiles(server, files)).toBe(200);
    return imports;
  }

  it("shows n of N with the files refused so far, asks before a close how many wait, and Stop drops the rest", async () => {
    const { page, server } = app;
    const imports = await dropHeld("five-hundred", 500, 3);

    // The three text files are refused at once; the first picture is the fourth file of 500.
    const progress = page.getByRole("progressbar", { name: "Import progress" });
    await expect.poll(() => progress.getAttribute("aria-valuetext")).toBe("Importing 4 of 500 · 3 files refused");
    await imports.release("picture-000.png");
    await imports.release("picture-002.png");
    await expect.poll(() => progress.getAttribute("aria-valuetext")).toBe("Importing 6 of 500 · 3 files refused");
    expect(await page.locator(".import-progress").textContent()).toBe("Importing 6 of 5003 files refusedStop");
    await page.screenshot({ path: artifactPath("import-500-progress.png") });

    // A close while files wait is held back, and the question says how many.
    expect(await closeWindow(server)).toEqual({ status: "ok", data: { heldBack: true } });
    const question = page.getByRole("dialog", { name: "Import in progress" });
    await question.waitFor();
    expect(await question.textContent()).toContain("495 files are not imported yet.");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Keep importing");
    await page.screenshot({ path: artifactPath("import-500-close-guard.png") });
    await question.getByRole("button", { name: "Keep importing" }).click();
    await question.waitFor({ state: "detached" });

    // Stop: the waiting cards go at once; the file on its way is cancelled in the back end.
    await page.getByRole("button", { name: "Stop" }).click();
    await expect.poll(() => page.locator(".pending-import-card").count()).toBe(0);
    await imports.release("picture-003.png");
    const summary = page.locator("[data-toast-viewport] [role=alert]").filter({ hasText: "Import stopped" });
    await summary.waitFor();
    expect(await summary.textContent()).toMatch(
      /^Import stopped: 2 of 500 files imported\. Not imported: notes-001\.txt — Unsupported format/,
    );
    await quiet(page);
    expect(await imageCount(server)).toBe(2);
    expect(imports.log.filter((entry) => entry.startsWith("sent"))).toHaveLength(3);
    // Nothing waits now: a close goes through.
    expect(await closeWindow(server)).toEqual({ status: "ok", data: { heldBack: false } });
    await page.screenshot({ path: artifactPath("import-500-stopped.png") });
  }, 180_000);

  it("says at the next start which files a quit left behind, and imports them on request", async () => {
    const { page, server, pageDir } = app;
    const imports = await dropHeld("left-behind", 30, 1);
    await imports.release("picture-000.png");
    await expect.poll(() => imageCount(server)).toBe(1);

    expect(await closeWindow(server)).toEqual({ status: "ok", data: { heldBack: true } });
    await page.getByRole("dialog", { name: "Import in progress" }).getByRole("button", { name: "Quit anyway" }).click();
    expect(await server.exited).toBe(0);

    // The window's page ends with the process; the next start, over the same data and at the same
    // address (the page's storage belongs to its origin), opens a new one.
    // Closed with its held call still held: a page that ran on would see the calls fail.
    await page.close();
    const again = await startDevserver({ ui: pageDir, root: join(server.dataDir, ".."), port: Number(new URL(server.url).port) });
    try {
      const next = await app.context.newPage();
      await next.goto(again.url);
      const notice = next.getByRole("dialog", { name: "Some files were not imported" });
      await notice.waitFor();
      expect(await notice.textContent()).toContain("QuillNook closed before these 28 files were imported:");
      const names = await notice.locator("li").allTextContents();
      expect(names.slice(0, 2)).toEqual(["picture-002.png", "picture-003.png"]);
      expect(names.at(-1)).toBe("and 16 more");
      await next.screenshot({ path: artifactPath("import-unfinished-notice.png") });
      await notice.getByRole("button", { name: "Import them now" }).click();
      await expect.poll(() => imageCount(again)).toBe(29);
    } finally {
      await again.stop();
    }
  }, 180_000);
});

// The Sync page in Chromium against quillnook-devserver, the drive's hosts routed to the
// stand-in: connecting, the first backup's set-up, and what the page shows for each step.
import { execFile } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdir, mkdtemp, readdir, readFile, rm, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { SYNC_CLOSE_REQUESTED_EVENT } from "../../src/ipc/events";
import { deriveStandardSyncKey, encryptBlob } from "../../src/sync/formats/e2ee";
import { toStandinUrl, type DriveStandin } from "../standins/drive";
import { UI_TEXTS } from "../../src/i18n/allTexts";
import { invokeCommand, readSetting, testControl, useAppPage, type AppPage } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import { openedUrl, startDevserver, type Devserver } from "../support/devserver";
import { openSyncSettings, useDriveStandin } from "../support/syncPage";
import { openIn, quiet, subscribed, trackCommands } from "../support/ui";

const app = useAppPage({ onboarded: true });

let standin: DriveStandin;
useDriveStandin((started) => (standin = started));

const openSync = (page: Page, server: Devserver) => openSyncSettings(page, server, standin);

/** What the system browser does with the consent page the shell was asked to open after `previous` others. */
async function consent(server: Devserver, previous = 0) {
  const url = await openedUrl(server, previous);
  const answer = await fetch(toStandinUrl(standin, url), { redirect: "manual" });
  await fetch(new URL(answer.headers.get("location")!));
}

async function testControlJson(server: Devserver, path: string): Promise<unknown> {
  return (await fetch(`${server.url}${path}`, { method: "POST", body: "{}" })).json();
}

async function connect({ page, server }: Pick<AppPage, "page" | "server">) {
  await page.getByRole("button", { name: "Connect Google Drive" }).click();
  await page.getByRole("button", { name: "Connecting…" }).waitFor();
  await consent(server);
}

async function ok<T>(server: Devserver, command: string, args: object = {}): Promise<T> {
  const envelope = await invokeCommand(server, command, args);
  if (envelope.status !== "ok") throw new Error(`${command}: ${envelope.error}`);
  return envelope.data as T;
}

/** Imports `count` pictures of noise made by libvips, as the app imports a dropped file; answers their stored paths. */
async function importPictures(server: Devserver, count: number): Promise<string[]> {
  const folder = await mkdtemp(join(tmpdir(), "qn-e2e-pictures-"));
  try {
    const ids: string[] = [];
    for (let i = 0; i < count; i += 1) {
      const file = join(folder, `picture-${i}.png`);
      await promisify(execFile)("vips", ["gaussnoise", file, "96", "64", "--mean", "128", "--sigma", "60"]);
      ids.push(
        (await ok<{ id: string }>(server, "import_source_image", { sourcePath: file, initialPersonaId: null, importId: randomUUID() })).id,
      );
    }
    const rows = await ok<{ id: string; imageLocalPath: string }[]>(server, "list_dirty_source_images", { since: "" });
    return ids.map((id) => rows.find((row) => row.id === id)!.imageLocalPath);
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
}

/** Another device: its own devserver and data folder, its own browser context, the same drive. */
async function otherDevice(app: AppPage): Promise<{ server: Devserver; context: BrowserContext; page: Page; stop(): Promise<void> }> {
  const server = await startDevserver({ ui: app.pageDir });
  await invokeCommand(server, "set_app_setting", { key: "has_completed_onboarding", value: "true" });
  const context = await app.context.browser()!.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(() => localStorage.setItem("promptDockOpen", "false"));
  const page = await context.newPage();
  trackCommands(page);
  page.on("pageerror", (error) => app.pageErrors.push(`second device: ${error.message}`));
  return {
    server,
    context,
    page,
    async stop() {
      await context.close();
      await server.stop();
    },
  };
}

/** Another device's Sync page, connected to the drive that holds a backup, with its restore started: answers the dialog. */
async function startRestore(other: Pick<AppPage, "page" | "server">) {
  await openSync(other.page, other.server);
  await connect(other);
  const restore = other.page.getByRole("dialog", { name: "Restore your backup" });
  await restore.getByRole("button", { name: "Start restore" }).click();
  return restore;
}

const syncCard = (page: Page) => page.locator(".background-task-panel li").filter({ hasText: "Google Drive:" });

describe("the Sync page", () => {
  it("connects an empty drive, sets up the first backup (the standard caveat first) and runs the first sync", async () => {
    const { page, server } = app;
    await openSync(page, server);
    await page.getByText(/Connect Google Drive to sync personas, images and prompt chunks/).waitFor();
    await page.screenshot({ path: artifactPath("sync-connect.png") });
    await connect(app);
    await page.getByRole("heading", { name: "Set up your first backup" }).waitFor();
    await page.getByText(/This mode's key is derived from your account automatically/).waitFor();
    await page.screenshot({ path: artifactPath("sync-setup-standard.png") });

    await page.getByLabel(/End-to-end encryption/).check();
    const field = page.getByPlaceholder("Passphrase used to encrypt your data");
    expect(await field.getAttribute("type")).toBe("password");
    expect(await field.getAttribute("autocomplete")).toBe("off");
    await field.fill("   ");
    await page.getByRole("button", { name: "Set up and continue" }).click();
    await quiet(page);
    // Nothing was set up: no mode is stored and the page still asks.
    expect(await readSetting(server, "sync_security_mode_google_drive")).toBeNull();
    await page.getByRole("heading", { name: "Set up your first backup" }).waitFor();
    await page.screenshot({ path: artifactPath("sync-setup-e2ee.png") });

    await page.getByLabel(/Standard \(Standard\)/).check();
    await page.getByRole("button", { name: "Set up and continue" }).click();
    const dialog = page.getByRole("dialog", { name: "First sync" });
    await dialog.getByText(`Connected to Google Drive as ${standin.account.email}`).waitFor();
    await dialog.getByText("Before you sync").waitFor();
    await page.screenshot({ path: artifactPath("sync-first-sync.png") });
    await dialog.getByRole("button", { name: "Start sync" }).click();
    await dialog.getByText(/^Sync finished: \d+ uploaded, 0 downloaded$/).waitFor();
    await page.screenshot({ path: artifactPath("sync-first-sync-done.png") });
    await dialog.getByRole("button", { name: "Close" }).click();
    await page.getByText(`Connected as ${standin.account.email}`).waitFor();
    await page.getByText(/\(now\)$/).waitFor();
    await page.getByRole("switch", { name: "Automatic sync" }).waitFor();
    expect(await readSetting(server, "sync_security_mode_google_drive")).toBe("standard");
    await page.screenshot({ path: artifactPath("sync-unlocked.png"), fullPage: true });

    // The drive now holds the backup of an empty library: a second device joins it rather than
    // being offered a backup of its own.
    const other = await otherDevice(app);
    try {
      await openSync(other.page, other.server);
      await connect(other);
      const restore = other.page.getByRole("dialog", { name: "Restore your backup" });
      await restore.getByText("Your existing backup is ready to restore").waitFor();
      expect(await other.page.getByRole("heading", { name: "Set up your first backup" }).count()).toBe(0);
      expect(await readSetting(other.server, "sync_security_mode_google_drive")).toBe("standard");
    } finally {
      await other.stop();
    }
    expect(app.pageErrors).toEqual([]);
  });

  it("backs up three pictures end-to-end encrypted, restores them on a second device and gets its change back", async () => {
    const { page, server } = app;
    const passphrase = "correct horse battery staple";
    const paths = await importPictures(server, 3);
    await openSync(page, server);
    await connect(app);
    await page.getByRole("heading", { name: "Set up your first backup" }).waitFor();
    await page.getByLabel(/End-to-end encryption/).check();
    await page.getByPlaceholder("Passphrase used to encrypt your data").fill(passphrase);
    await page.getByRole("button", { name: "Set up and continue" }).click();
    const first = page.getByRole("dialog", { name: "First sync" });
    await first.getByText("Before you sync").waitFor();
    // The metadata bundle and the three pictures.
    await first.getByText(/^Sync size: .+ \(4 pending \/ 4 files\)$/).waitFor();
    // Held back a little, so that the run panel is seen at work.
    standin.delayMs = 200;
    await first.getByRole("button", { name: "Start sync" }).click();
    await first.getByRole("status", { name: "Syncing…" }).waitFor();
    await first.getByRole("button", { name: "Continue in background" }).waitFor();
    await page.screenshot({ path: artifactPath("sync-first-sync-running.png") });
    standin.delayMs = 0;
    await first.getByText("Sync finished: 4 uploaded, 0 downloaded").waitFor();
    await first.getByRole("button", { name: "Close" }).click();

    const other = await otherDevice(app);
    try {
      const b = other.page;
      await openSync(b, other.server);
      await connect(other);
      const unlock = b.getByRole("dialog", { name: "Unlock your backup" });
      await unlock.getByText("3 existing items are ready to restore").waitFor();
      await unlock.getByPlaceholder("The passphrase you encrypted with").fill(passphrase);
      await unlock.getByRole("button", { name: "Unlock" }).click();
      const restore = b.getByRole("dialog", { name: "Restore your backup" });
      await restore.getByText("3 existing items are ready to restore").waitFor();
      await b.screenshot({ path: artifactPath("sync-restore.png") });
      await restore.getByRole("button", { name: "Start restore" }).click();
      await restore.getByText(/^Download finished: [1-9]\d* items, 3 image files$/).waitFor();
      await b.screenshot({ path: artifactPath("sync-restore-done.png") });
      for (const path of paths) {
        expect(await readFile(join(other.server.dataDir, path))).toEqual(await readFile(join(server.dataDir, path)));
      }
      await restore.getByRole("button", { name: "Close" }).click();

      // A change on the second device goes up with an ordinary sync.
      await ok(other.server, "create_persona", { name: "Made on the laptop", description: null, targetCategories: null, icon: null });
      await b.getByRole("button", { name: "Sync now" }).click();
      await b.getByText("Before you sync").waitFor();
      await b.getByRole("button", { name: "Start sync" }).click();
      await b.getByText("Sync finished: 1 uploaded, 0 downloaded").waitFor();
    } finally {
      await other.stop();
    }

    // The first device, opened again, hears of it from the drive's manifest.
    await openSync(page, server);
    await page.getByText(/Another device \(.+\) has new changes\./).waitFor();
    await page.screenshot({ path: artifactPath("sync-news.png") });
    await page.getByRole("button", { name: "Get latest & sync" }).click();
    await page.getByText(/^Sync finished: \d+ uploaded, [1-9]\d* downloaded$/).waitFor();
    const personas = await ok<{ name: string }[]>(server, "list_personas");
    expect(personas.map((persona) => persona.name)).toContain("Made on the laptop");
    await page.getByRole("button", { name: "Sync now" }).waitFor();
    expect(app.pageErrors).toEqual([]);
  });
});

/** `plain` sealed under the standard key of the stand-in's account and salt, for the name it is stored under. */
async function sealForDrive(name: string, plain: string | Uint8Array): Promise<Uint8Array> {
  const key = await deriveStandardSyncKey(standin.account.email!, standin.byName("_e2ee_salt")[0]!.bytes);
  return encryptBlob(key, typeof plain === "string" ? new TextEncoder().encode(plain) : plain, name);
}

/** The first device: `pictures` imported and a persona made, set up in standard mode and synced through the page. */
async function backedUpDevice(app: AppPage, pictures: number): Promise<string[]> {
  const { page, server } = app;
  const paths = await importPictures(server, pictures);
  await ok(server, "create_persona", { name: "Made on the desk", description: null, targetCategories: null, icon: null });
  await openSync(page, server);
  await connect(app);
  await page.getByRole("button", { name: "Set up and continue" }).click();
  const first = page.getByRole("dialog", { name: "First sync" });
  await first.getByRole("button", { name: "Start sync" }).click();
  await first.getByText(/^Sync finished: \d+ uploaded, 0 downloaded$/).waitFor();
  await first.getByRole("button", { name: "Close" }).click();
  return paths;
}

describe("connecting again to another account", () => {
  it("sends the whole library to that account's drive, which a fresh device restores byte for byte", async () => {
    const { page, server } = app;
    const paths = await backedUpDevice(app, 2);
    const firstDrive = [...standin.files.values()].map((file) => file.name).sort();
    // The sign-in is revoked, and in the browser the user picks another account.
    standin.revokeRefreshTokens();
    standin.consent.account = "second";
    await openSync(page, server);
    const notice = page.getByRole("alert").filter({ hasText: "The sign-in to Google Drive has expired or was revoked" });
    await notice.getByRole("button", { name: "Connect again" }).click();
    await consent(server, 1);
    await page.getByText(`Connected as ${standin.second.account.email}`).waitFor();
    await page.getByText(/^This is another account than the one this device synced with before/).waitFor();
    await page.screenshot({ path: artifactPath("sync-another-account.png") });
    await page.getByRole("button", { name: "Sync now" }).click();
    await page.getByText("Before you sync").waitFor();
    await page.getByRole("button", { name: "Start sync" }).click();
    // The bundle and both pictures, none of them taken for already there.
    await page.getByText("Sync finished: 3 uploaded, 0 downloaded").waitFor();
    const secondDrive = [...standin.second.files.values()].map((file) => file.name);
    for (const name of [...paths, "sync_manifest.json.enc", "_e2ee_salt"]) expect(secondDrive, name).toContain(name);
    expect([...standin.files.values()].map((file) => file.name).sort()).toEqual(firstDrive);

    const other = await otherDevice(app);
    try {
      await openSync(other.page, other.server);
      await connect(other);
      const restore = other.page.getByRole("dialog", { name: "Restore your backup" });
      await restore.getByRole("button", { name: "Start restore" }).click();
      await restore.getByText(/^Download finished: [1-9]\d* items, 2 image files$/).waitFor();
      for (const path of paths) {
        expect(await readFile(join(other.server.dataDir, path)), path).toEqual(await readFile(join(server.dataDir, path)));
      }
      const personas = await ok<{ name: string }[]>(other.server, "list_personas");
      expect(personas.map((persona) => persona.name)).toContain("Made on the desk");
    } finally {
      await other.stop();
    }
    expect(app.pageErrors).toEqual([]);
  }, 180_000);
});

describe("a drive holding what this device cannot take", () => {
  it("a restore that meets damaged library data says so, never that it finished, and keeps nothing of it", async () => {
    await backedUpDevice(app, 2);
    const bundle = standin.byName([...standin.files.values()].find((file) => file.name.startsWith("metadata/"))!.name)[0]!;
    standin.flipStoredByte(bundle.id, 40);

    const other = await otherDevice(app);
    try {
      const b = other.page;
      const restore = await startRestore(other);
      await restore.getByText(/^The library data on Google Drive couldn't be read: it may be damaged/).waitFor();
      await b.screenshot({ path: artifactPath("sync-unreadable-library-data.png") });
      expect(await restore.textContent()).not.toMatch(/Download finished/);
      await restore.getByRole("button", { name: "Close" }).click();
      const notice = b.getByRole("alert").filter({ hasText: "The download didn't finish" });
      await notice.getByText(/^The library data on Google Drive couldn't be read/).waitFor();
      await b.screenshot({ path: artifactPath("sync-unreadable-library-data-card.png"), fullPage: true });
      expect(await syncCard(b).filter({ hasText: "Sync complete" }).count()).toBe(0);
      expect(await readSetting(other.server, "sync_cursor_google_drive")).toBeNull();
      const records = await ok<{ path: string }[]>(other.server, "list_sync_records", { provider: "google_drive" });
      expect(records.filter((record) => record.path.startsWith("images/"))).toEqual([]);
    } finally {
      await other.stop();
    }
    expect(app.pageErrors).toEqual([]);
  }, 240_000);

  it("skips and names each object it cannot take, applies the good rows and pushes its own changes, twice", async () => {
    const paths = await backedUpDevice(app, 2);
    const other = await otherDevice(app);
    try {
      // The second device's own work, not yet synced.
      const [ownPath] = await importPictures(other.server, 1);
      await ok(other.server, "create_persona", { name: "Made on the laptop", description: null, targetCategories: null, icon: null });
      const ownFolder = ownPath!.split("/").slice(0, 2).join("/");
      const longName = `images/${"a".repeat(300)}.png`;
      const persona = (stamp: string) => ({
        id: "0c9f3a52-1d1e-4a43-9d0b-5a6d7f000001",
        name: "Stamped",
        description: null,
        createdAt: stamp,
        updatedAt: stamp,
        localUpdatedAt: stamp,
        isDeleted: false,
        targetCategories: null,
        icon: "user",
      });
      const strangerChunk = {
        id: "0c9f3a52-1d1e-4a43-9d0b-5a6d7f000002",
        sourceImageId: "0c9f3a52-1d1e-4a43-9d0b-5a6d7f000003",
        category: "SUBJECT",
        textEn: "red hat",
        confidence: 0.9,
        createdAt: "2024-01-01 00:00:00",
        localUpdatedAt: "2024-01-01 00:00:00",
        isDeleted: false,
      };
      const hostile: [string, string | Uint8Array][] = [
        [ownFolder, "a file where this device keeps a folder"],
        ["images/zz", "a file"],
        ["images/zz/child.png", "a file under it"],
        [longName, "a name too long for a file"],
        ["personas/stamped.json.enc", JSON.stringify(persona("1700000000"))],
        ["prompt_chunks/stranger.json.enc", JSON.stringify(strangerChunk)],
        ["personas/not-json.json.enc", "not json at all"],
      ];
      for (const [name, plain] of hostile) standin.put(name, await sealForDrive(name, plain));

      const b = other.page;
      await openSync(b, other.server);
      await connect(other);
      await b.getByRole("dialog", { name: "Restore your backup" }).getByRole("button", { name: "Cancel" }).click();
      // The desk's backup is news to this device: the sync starts at once.
      await b.getByRole("button", { name: "Get latest & sync" }).click();
      await b.getByText(/^Sync finished: 2 uploaded, \d+ downloaded$/).waitFor();
      const warning = b.getByRole("alert").filter({ hasText: "couldn't be read and were skipped" });
      await warning.getByText("6 items on Google Drive couldn't be read and were skipped.").waitFor();
      const named = (await warning.textContent()) ?? "";
      for (const name of [
        ownFolder,
        longName,
        "personas/stamped.json.enc",
        "prompt_chunks/stranger.json.enc",
        "personas/not-json.json.enc",
      ]) {
        expect(named).toContain(name);
      }
      expect(named).toMatch(/images\/zz(\/child\.png)?(,|$)/);
      await b.screenshot({ path: artifactPath("sync-skipped-objects.png"), fullPage: true });

      // The good rows and originals came; the device's own originals stay; its changes went up.
      expect((await ok<{ name: string }[]>(other.server, "list_personas")).map((p) => p.name).sort()).toEqual([
        "Made on the desk",
        "Made on the laptop",
      ]);
      for (const path of [...paths, ownPath!]) {
        expect(await readFile(join(other.server.dataDir, path))).toEqual(
          await readFile(join((paths.includes(path) ? app.server : other.server).dataDir, path)),
        );
      }
      expect(
        await ok(other.server, "list_sync_pending_files", {
          provider: "google_drive",
          scope: { includeOriginals: true, includeThumbnails: false },
        }),
      ).toEqual([]);
      expect(standin.byName(ownPath!)).toHaveLength(1);

      // The second sync goes past them too, and sends a later change.
      await ok(other.server, "create_persona", { name: "Later on the laptop", description: null, targetCategories: null, icon: null });
      await b.getByRole("button", { name: "Sync now" }).click();
      await b.getByRole("button", { name: "Start sync" }).click();
      await b.getByText(/^Sync finished: 1 uploaded, 0 downloaded$/).waitFor();
      expect(await b.getByText(/couldn't be read and were skipped/).count()).toBe(0);
    } finally {
      await other.stop();
    }
    expect(app.pageErrors).toEqual([]);
  }, 240_000);
});

describe("a restore onto a full disk", () => {
  it("says in the card and the dialog that the disk is full and how much is missing, and goes on once space is freed", async () => {
    const paths = await backedUpDevice(app, 6);
    const other = await otherDevice(app);
    // The second device's pictures go to a small file system of their own that holds two of them
    // and not a third (a file takes whole pages of 4 KiB).
    const pages = Math.max(...(await Promise.all(paths.map(async (path) => (await stat(join(app.server.dataDir, path))).size)))) / 4096;
    const images = join(other.server.dataDir, "images");
    await mkdir(images, { recursive: true });
    await promisify(execFile)("mount", ["-t", "tmpfs", "-o", `size=${4 * (3 * Math.ceil(pages) - 1)}k`, "tmpfs", images]);
    try {
      const b = other.page;
      const restore = await startRestore(other);
      const full = restore.getByRole("alert");
      await full.getByText("This device's disk is full").waitFor();
      const dialogText = (await full.textContent()) ?? "";
      expect(dialogText).toMatch(/[1-9] of 7 items \(\d+(\.\d)? kB\) couldn't be saved on this device yet\./);
      expect(dialogText).toContain("Free up space on this device, then start the restore again: it goes on from where it stopped.");
      expect(dialogText).not.toMatch(/os error|No space left|Download stopped|uploaded/);
      await b.screenshot({ path: artifactPath("sync-restore-disk-full.png") });
      await restore.getByRole("button", { name: "Close" }).click();

      const notice = b.getByRole("alert").filter({ hasText: "This device's disk is full" });
      await notice.getByText("Free up space on this device, then try again: the download goes on from where it stopped.").waitFor();
      expect(await notice.textContent()).not.toMatch(/os error|uploaded|The download didn't finish/);
      // The background task's card says the same.
      const task = syncCard(b).filter({ hasText: "This device's disk is full" });
      await task.getByText(/of 7 items \(.+\) couldn't be saved on this device yet\./).waitFor();
      expect(await task.textContent()).not.toMatch(/os error|No space left|Download stopped/);
      await notice.scrollIntoViewIfNeeded();
      await b.screenshot({ path: artifactPath("sync-disk-full-card.png") });
      const kept = (await readdir(images, { recursive: true })).filter((name) => name.endsWith(".png"));
      expect(kept.length).toBeGreaterThan(0);

      // Space is freed; the retry fetches only what is still missing.
      await promisify(execFile)("mount", ["-o", "remount,size=16m", images]);
      const from = standin.log.length;
      await notice.getByRole("button", { name: "Retry from where it stopped" }).click();
      await b.getByText(/^Sync finished: \d+ uploaded, \d+ downloaded$/).waitFor();
      for (const path of paths)
        expect(await readFile(join(other.server.dataDir, path))).toEqual(await readFile(join(app.server.dataDir, path)));
      const fetched = standin.log
        .slice(from)
        .filter((entry) => entry.method === "GET" && entry.query.some(([k, v]) => k === "alt" && v === "media"));
      const pictureIds = new Set(paths.map((path) => standin.byName(path)[0]!.id));
      expect(fetched.filter((entry) => pictureIds.has(entry.path.split("/").at(-1)!))).toHaveLength(paths.length - kept.length);
    } finally {
      await promisify(execFile)("umount", ["-l", images]).catch(() => {});
      await other.stop();
    }
    expect(app.pageErrors).toEqual([]);
  }, 240_000);
});

describe("a running sync", () => {
  it("shows its card until it completes, drops a stopped one at once, and the close guard holds a real run back", async () => {
    const { page, server } = app;
    await importPictures(server, 3);
    await openSync(page, server);
    await connect(app);
    await page.getByRole("button", { name: "Set up and continue" }).click();
    const first = page.getByRole("dialog", { name: "First sync" });
    // How long the completed card stays, timed by the page itself as the card comes and goes: a
    // poll from here may see either late on a busy machine. Its exact times are the unit tests'.
    const completedFor = page.evaluate(
      () =>
        new Promise<number>((resolve) => {
          let shownAt: number | null = null;
          const observer = new MutationObserver(() => {
            const shown = Array.from(document.querySelectorAll(".background-task-panel li")).some((card) =>
              /Google Drive:.*Sync complete/.test(card.textContent ?? ""),
            );
            if (shown && shownAt === null) shownAt = performance.now();
            if (!shown && shownAt !== null) {
              observer.disconnect();
              resolve(performance.now() - shownAt);
            }
          });
          observer.observe(document.body, { childList: true, subtree: true, characterData: true });
        }),
    );
    await first.getByRole("button", { name: "Start sync" }).click();
    await syncCard(page).filter({ hasText: "Sync complete" }).waitFor();
    await page.screenshot({ path: artifactPath("sync-task-complete.png") });
    // It stays until it fades, 2.5 s after it completed (then goes 0.4 s later).
    expect(await completedFor).toBeGreaterThanOrEqual(2_500);
    await first.getByRole("button", { name: "Close" }).click();

    // A slow run, stopped: its card goes without turning into an error.
    await importPictures(server, 3);
    standin.delayMs = 600;
    // The page tells the shell of a run by a command of its own; the close guard reads what has arrived.
    const flagReported = (active: boolean) =>
      page.waitForResponse(
        (response) =>
          response.url().endsWith("/invoke/set_sync_in_progress") &&
          (response.request().postDataJSON() as { active?: boolean } | null)?.active === active,
      );
    const startSlowRun = async () => {
      await page.getByRole("button", { name: "Sync now" }).click();
      const reported = flagReported(true);
      await page.getByRole("button", { name: "Start sync" }).click();
      await syncCard(page).filter({ hasText: "Syncing…" }).waitFor();
      await page.getByRole("status", { name: "Syncing…" }).getByRole("button", { name: "Stop" }).waitFor();
      await reported;
    };
    await startSlowRun();
    await page.screenshot({ path: artifactPath("sync-task-running.png") });
    const cleared = flagReported(false);
    await page.getByRole("status", { name: "Syncing…" }).getByRole("button", { name: "Stop" }).click();
    await page.getByText(/^Sync stopped\./).waitFor();
    await cleared;
    expect(await syncCard(page).count()).toBe(0);

    // Closing the window during a run asks first.
    await startSlowRun();
    expect(await testControlJson(server, "/test/close-window")).toEqual({ status: "ok", data: { heldBack: true } });
    const dialog = page.getByRole("dialog", { name: "Sync in progress" });
    await dialog.waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Keep going");
    await page.screenshot({ path: artifactPath("sync-close-guard-running.png") });
    await dialog.getByRole("button", { name: "Keep going" }).click();
    await dialog.waitFor({ state: "detached" });
    await syncCard(page).filter({ hasText: "Syncing…" }).waitFor();
    expect(await testControlJson(server, "/test/close-window")).toEqual({ status: "ok", data: { heldBack: true } });
    expect(app.pageErrors).toEqual([]);
    await dialog.getByRole("button", { name: "Quit" }).click();
    expect(await server.exited).toBe(0);
  });
});

describe("the close guard", () => {
  it("asks before a close while a sync is flagged, with Keep going focused, and Quit ends the process with 0", async () => {
    const { page, server } = app;
    // The page reports "no run" once at its start; the flag a running sync sets comes after.
    const reported = page.waitForResponse((response) => response.url().endsWith("/invoke/set_sync_in_progress"));
    const guardListens = subscribed(page, SYNC_CLOSE_REQUESTED_EVENT);
    await page.goto(server.url);
    await Promise.all([reported, guardListens]);
    await page.getByRole("button", { name: "All Vault" }).waitFor();
    expect(await testControlJson(server, "/test/close-window")).toEqual({ status: "ok", data: { heldBack: false } });
    await invokeCommand(server, "set_sync_in_progress", { active: true });
    expect(await testControlJson(server, "/test/close-window")).toEqual({ status: "ok", data: { heldBack: true } });
    const dialog = page.getByRole("dialog", { name: "Sync in progress" });
    await dialog.waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Keep going");
    await page.screenshot({ path: artifactPath("sync-close-guard.png") });
    await dialog.getByRole("button", { name: "Keep going" }).click();
    await dialog.waitFor({ state: "detached" });

    await testControlJson(server, "/test/close-window");
    await dialog.getByRole("button", { name: "Quit" }).click();
    expect(await server.exited).toBe(0);
  });
});

// A desktop without a Secret Service: every screen that needs a secret says so in the user's
// language, with what to install, and none promises a storage that cannot happen.
describe.each([
  { language: "ja", theme: "dark" },
  { language: "ko", theme: "light" },
] as const)("a desktop without a keyring in $language", ({ language, theme }) => {
  it("says on the Sync page and at the API key what to install, without the back end's words", async () => {
    const { page, server } = app;
    const t = UI_TEXTS[language];
    expect(await testControl(server, "/test/keychain", { mode: "unavailable" })).toBe(200);
    await invokeCommand(server, "set_app_setting", { key: "theme", value: theme });
    await openIn(page, server.url, language, theme);

    await page.locator(".app-sidebar").getByRole("button", { name: t.frame.nav.settings, exact: true }).click();
    await page.locator(".settings-nav").getByRole("button", { name: t.settingsNav.sync, exact: true }).click();
    await page.getByRole("heading", { level: 1, name: t.settingsNav.sync }).waitFor();
    const notice = page.locator(".app-main").getByRole("alert").filter({ hasText: t.secureStorage.missing });
    await notice.waitFor();
    await quiet(page);
    expect(await page.locator(".app-main").getByRole("alert").allTextContents()).toEqual([t.secureStorage.missing]);
    const main = (await page.locator(".app-main").textContent())!;
    expect(main).not.toMatch(/secure storage error|org\.freedesktop|Try again in a moment/i);
    // No drive card offers a sign-in that could not be kept.
    expect(await page.locator(".sync-card").count()).toBe(0);
    await page.screenshot({ path: artifactPath(`sync-no-keyring-${language}-${theme}.png`) });

    // The key field of the vision provider: the same sentence, and nothing to save.
    await page.locator(".settings-nav").getByRole("button", { name: t.aiProviders.tabs.providers, exact: true }).click();
    await page.getByRole("heading", { level: 1, name: t.aiProviders.tabs.providers }).waitFor();
    await page.locator(".app-main").getByRole("alert").filter({ hasText: t.secureStorage.missing }).first().waitFor();
    expect(await page.getByRole("button", { name: t.aiProviders.apiKey.save, exact: true }).first().isDisabled()).toBe(true);
    const storedCaption = t.aiProviders.apiKey.storedCaption
      .split("{{store}}")
      .map((part) => part.trim())
      .sort((a, b) => b.length - a.length)[0]!;
    expect(await page.locator(".app-main").textContent()).not.toContain(storedCaption);
    await page.screenshot({ path: artifactPath(`ai-settings-no-keyring-${language}-${theme}.png`) });
  });
});

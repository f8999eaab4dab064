// The sync engine against a drive as strict as the service, in Chromium: an access token the
// drive stops taking in the middle of a push, and large originals that go up as resumable
// sessions across a dropped connection, a session that stops taking bytes and one that expires.
import { execFile } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdtemp, readFile, rm, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { decryptBlob, deriveSyncKey } from "../../src/sync/formats/e2ee";
import { start, type DriveStandin } from "../standins/drive";
import { invokeCommand } from "../support/appPage";
import { launchChromium } from "../support/browser";
import { startDevserver, type Devserver } from "../support/devserver";
import { openSyncTestPage, runInSyncPage } from "../support/syncPage";
import { builtPage } from "../support/pageBuilds";

const P = "google_drive";
const PASSPHRASE = "correct horse battery staple";
const CHUNK = 8 * 1024 * 1024;

type Outcome = { result?: Record<string, unknown>; name?: string; message?: string; [field: string]: unknown };

describe("transfers against a strict drive, in Chromium", () => {
  let pageDir: string;
  let pictures: string;
  let browser: Browser;
  let standin: DriveStandin;
  let server: Devserver | null = null;
  let context: BrowserContext | null = null;
  let page: Page;

  beforeAll(async () => {
    pageDir = await builtPage("sync-drive");
    pictures = await mkdtemp(join(tmpdir(), "qn-transfer-pictures-"));
    browser = await launchChromium();
  });

  afterAll(async () => {
    await browser?.close();
    await rm(pictures, { recursive: true, force: true });
  });

  beforeEach(async () => {
    standin = await start();
    server = await startDevserver({ ui: pageDir });
    ({ context, page } = await openSyncTestPage(browser, server, standin));
    // The thumbnails made from here on, for importPicture to wait for.
    await page.evaluate(async () => {
      const ready = new Set<string>();
      (window as { thumbnailsReady?: Set<string> }).thumbnailsReady = ready;
      await window.quillnookIpc!.listenThumbnailEvents((ids) => ids.forEach((id) => ready.add(id)));
    });
    const refreshToken = `rt-${randomUUID()}`;
    standin.refreshTokens.add(refreshToken);
    await ok("set_sync_refresh_token", { provider: P, refreshToken });
    expect(await inPage(`await sync.setUpSyncSecurity("${P}", "e2ee", arg);`, PASSPHRASE)).toEqual({});
  });

  afterEach(async () => {
    await context?.close().catch(() => {});
    await server?.stop();
    await standin?.stop();
  });

  async function ok<T = unknown>(command: string, args: object = {}): Promise<T> {
    const answer = await invokeCommand(server!, command, args);
    if (answer.status !== "ok") throw new Error(`${command}: ${answer.error}`);
    return answer.data as T;
  }

  const inPage = <T = Outcome>(body: string, arg: unknown = null) => runInSyncPage<T>(page, body, arg);

  /**
   * Imports a PNG of noise made with libvips, `side` pixels square; answers its stored path once
   * its thumbnail, if it gets one, is recorded. The thumbnail is made after the import answers
   * and changes the image's row, which a push's bundle carries: a run that started first would
   * find the bundle changed again on the next run, and send it twice. A picture of 512 px or
   * less gets none, and its row stays as the import left it.
   */
  async function importPicture(side: number): Promise<string> {
    const file = join(pictures, `p-${randomUUID()}.png`);
    await promisify(execFile)("vips", ["gaussnoise", file, String(side), String(side), "--mean", "128", "--sigma", "60"]);
    const image = await ok<{ id: string }>("import_source_image", { sourcePath: file, initialPersonaId: null, importId: randomUUID() });
    if (side > 512)
      await page.waitForFunction((id) => (window as { thumbnailsReady?: Set<string> }).thumbnailsReady?.has(id) === true, image.id, {
        timeout: 0,
      });
    const rows = await ok<{ id: string; imageLocalPath: string }[]>("list_dirty_source_images", { since: "" });
    return rows.find((row) => row.id === image.id)!.imageLocalPath;
  }

  /** The drive's copy of a stored original, opened with the passphrase's key, equals the file on disk. */
  async function expectOnDrive(path: string): Promise<void> {
    const [salt] = standin.byName("_e2ee_salt");
    const key = await deriveSyncKey(PASSPHRASE, salt!.bytes);
    const [file] = standin.byName(path);
    expect(file, path).toBeDefined();
    const plain = await decryptBlob(key, file!.bytes, path);
    expect(Buffer.from(plain).equals(await readFile(join(server!.dataDir, path))), path).toBe(true);
  }

  const runSync = () => inPage(`return await sync.runSync("${P}", { mode: "sync" });`);
  const refreshes = () => standin.log.filter((entry) => entry.form?.grantType === "refresh_token").length;

  it("refreshes once when the access token stops being taken mid-push, and finishes with every file up", async () => {
    const paths: string[] = [];
    for (let i = 0; i < 6; i += 1) paths.push(await importPicture(64));
    const before = refreshes();
    // The drive stops taking every token it issued once two images are up, long before they expire.
    standin.after("POST /upload/drive/v3/files", 2, () => standin.expireAccessTokens());
    await page.evaluate(() => performance.setResourceTimingBufferSize(100_000));
    const outcome = await runSync();
    expect(outcome, outcome.message).toMatchObject({ result: { pushed: 7 } });
    expect(refreshes() - before).toBe(1);
    expect(standin.log.some((entry) => entry.status === 401)).toBe(true);
    for (const path of paths) await expectOnDrive(path);
    // The uploads, the refused ones sent again included, went from the transfer worker: the
    // page's own timeline holds the drive's other requests and none of them.
    const fromPage = await page.evaluate(() => performance.getEntriesByType("resource").map((entry) => entry.name));
    expect(fromPage.some((url) => new URL(url).pathname === "/drive/v3/files")).toBe(true);
    expect(fromPage.filter((url) => url.includes("uploadType="))).toEqual([]);
  });

  it("ends a session that stops taking bytes with an upload error, and starts over once when the next one expires", async () => {
    // About 9 MB: two chunks.
    const path = await importPicture(3000);
    expect((await stat(join(server!.dataDir, path))).size).toBeGreaterThan(CHUNK);
    const puts = () => standin.log.filter((entry) => entry.method === "PUT").length;
    // The first chunk is answered three times without being taken: the run must not keep sending it.
    standin.misanswerChunks("stall", 3);
    const first = await runSync();
    expect(first).toMatchObject({
      name: "SyncInterruptedError",
      errorClass: "fatal",
      message: expect.stringContaining("Drive upload (create) failed: the drive took no new bytes in 3 answers"),
    });
    expect(puts()).toBe(3);
    expect(standin.byName(path)).toEqual([]);
    // The next run's session is forgotten by the drive after its first chunk.
    standin.after("PUT /upload/drive/v3/files", 1, () => standin.expireSessions());
    const second = await runSync();
    expect(second, second.message).toMatchObject({ result: { pushed: 1 } });
    const sessions = standin.log.filter((entry) => entry.method === "POST" && entry.query.some(([, value]) => value === "resumable"));
    expect(sessions).toHaveLength(3);
    expect(standin.byName(path)).toHaveLength(1);
    await expectOnDrive(path);
  }, 300_000);

  it("sends a 40 MB original as a resumable session that resumes after a dropped chunk from the acknowledged offset", async () => {
    const path = await importPicture(6600);
    const size = (await stat(join(server!.dataDir, path))).size;
    expect(size).toBeGreaterThan(40 * 1024 * 1024);
    // The third chunk's connection drops once the first two are acknowledged.
    standin.drop("PUT /upload/drive/v3/files", 1, 2);
    const outcome = await runSync();
    expect(outcome, outcome.message).toMatchObject({ result: { pushed: 2 } });

    const puts = standin.log.filter((entry) => entry.method === "PUT" && entry.path === "/upload/drive/v3/files");
    const ranges = puts.map((entry) => entry.range);
    expect(ranges.slice(0, 4)).toEqual([[0, CHUNK - 1], [CHUNK, 2 * CHUNK - 1], [2 * CHUNK, 3 * CHUNK - 1], null]);
    expect(ranges[4]).toEqual([2 * CHUNK, 3 * CHUNK - 1]);
    // The chunks cover the sealed file once; only the dropped chunk went twice.
    const sealed = standin.byName(path)[0]!.bytes.length;
    expect(sealed).toBe(size + 28);
    const distinct = new Map(ranges.flatMap((range) => (range ? [[range[0], range[1] - range[0] + 1] as const] : [])));
    expect([...distinct.values()].reduce((sum, bytes) => sum + bytes, 0)).toBe(sealed);
    const sent = ranges.flatMap((range) => (range ? [range[1] - range[0] + 1] : [])).reduce((sum, bytes) => sum + bytes, 0);
    expect(sent - sealed).toBe(CHUNK);
    expect(
      standin.log.filter((entry) => entry.method === "POST" && entry.path === "/upload/drive/v3/files" && entry.multipart === undefined),
    ).toHaveLength(1);
    expect(standin.log.some((entry) => (entry.multipart?.mediaLength ?? 0) > 5 * 1024 * 1024)).toBe(false);
    await expectOnDrive(path);
    // A 43-megapixel import with its thumbnail and 40 MB through the page's routes take minutes
    // on a loaded machine with the sanitizer build; nothing here waits on a clock.
  }, 600_000);
});

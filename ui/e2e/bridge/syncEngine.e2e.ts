// The sync engine end to end: two devservers, each with its own Chromium context and data
// folder, sharing one stand-in drive. The page runs the engine as the app loads it; the test
// reads both data folders and the drive's stored bytes from outside.
import { execFile } from "node:child_process";
import { createHash, randomUUID } from "node:crypto";
import { mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { promisify } from "node:util";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { BUILT_IN_ENDPOINTS } from "../../src/endpoints";
import { decryptBlob, deriveSyncKey, encryptBlob } from "../../src/sync/formats/e2ee";
import { start, type DriveHold, type DriveStandin } from "../standins/drive";
import { invokeCommand } from "../support/appPage";
import { launchChromium } from "../support/browser";
import { startDevserver, type Devserver } from "../support/devserver";
import { openSyncTestPage, runInSyncPage } from "../support/syncPage";
import { builtPage } from "../support/pageBuilds";

const P = "google_drive";
const PASSPHRASE = "correct horse battery staple";
const SALT = "_e2ee_salt";
const MANIFEST = "sync_manifest.json.enc";
const DIRTY_LISTS = [
  "list_dirty_personas",
  "list_dirty_source_images",
  "list_dirty_prompt_chunks",
  "list_dirty_persona_source_image_mappings",
  "list_dirty_template_folders",
  "list_dirty_prompt_templates",
  "list_dirty_tag_translations",
];

/** A run's answer as the test sees it: the result, or the error's name, message and fields. */
type Outcome = { result?: Record<string, unknown>; name?: string; message?: string; [field: string]: unknown };

interface Device {
  server: Devserver;
  context: BrowserContext;
  page: Page;
  /** How the stand-in names its requests ("A", "B", … in the order the test made them). */
  name: string;
}

describe("sync engine in Chromium, two devices and one stand-in drive", () => {
  let pageDir: string;
  let pictures: string;
  let browser: Browser;
  let standin: DriveStandin;
  let devices: Device[] = [];
  let keyPromise: Promise<CryptoKey> | null = null;

  beforeAll(async () => {
    pageDir = await builtPage("sync-drive");
    pictures = await mkdtemp(join(tmpdir(), "qn-sync-pictures-"));
    browser = await launchChromium();
  });

  afterAll(async () => {
    await browser?.close();
    await rm(pictures, { recursive: true, force: true });
  });

  beforeEach(async () => {
    standin = await start();
    keyPromise = null;
    named = 0;
  });

  afterEach(async () => {
    for (const device of devices) {
      await device.context.close().catch(() => {});
      await device.server.stop();
    }
    devices = [];
    await standin?.stop();
  });

  let named = 0;
  async function openPage(server: Devserver): Promise<Device> {
    const { context, page } = await openSyncTestPage(browser, server, standin);
    const device = { server, context, page, name: String.fromCharCode(65 + named++) };
    devices.push(device);
    return device;
  }

  async function ok<T = unknown>(device: Device, command: string, args: object = {}): Promise<T> {
    const answer = await invokeCommand(device.server, command, args);
    if (answer.status !== "ok") throw new Error(`${command}: ${answer.error}`);
    return answer.data as T;
  }

  /** A device signed in to the stand-in: a refresh token it accepts, stored in the back end. */
  async function device(server?: Devserver): Promise<Device> {
    const dev = await openPage(server ?? (await startDevserver({ ui: pageDir })));
    const refreshToken = `rt-${randomUUID()}`;
    standin.refreshTokens.add(refreshToken);
    standin.labels.set(refreshToken, dev.name);
    await ok(dev, "set_sync_refresh_token", { provider: P, refreshToken });
    return dev;
  }

  const inPage = <T>(dev: Device, body: string, arg: unknown = null) => runInSyncPage<T>(dev.page, body, arg);

  const setUpE2ee = (dev: Device) => inPage<Outcome>(dev, `await sync.setUpSyncSecurity("${P}", "e2ee", arg);`, PASSPHRASE);
  const unlock = (dev: Device) => inPage<Outcome>(dev, `await sync.unlockSync("${P}", arg);`, PASSPHRASE);
  const sync = (dev: Device, mode = "sync") => inPage<Outcome>(dev, `return await sync.runSync("${P}", { mode: arg });`, mode);
  /** The name of the device's own library data on the drive. */
  const bundleNameOf = async (dev: Device): Promise<string> =>
    `metadata/${(await ok<{ deviceId: string }>(dev, "get_device_info")).deviceId}.json.gz.enc`;
  /** Starts a run without waiting; `finished` answers its outcome later. */
  async function startSync(dev: Device, mode = "sync"): Promise<{ finished: () => Promise<Outcome> }> {
    await dev.page.evaluate(
      ({ provider, mode }) => {
        const w = window as unknown as { pending: Promise<unknown> };
        w.pending = window
          .quillnookSync!.runSync(provider, { mode: mode as "sync" })
          .then((result) => ({ result }))
          .catch((error: Error) => ({ ...error, name: error.name, message: error.message }));
      },
      { provider: P, mode },
    );
    return { finished: () => dev.page.evaluate(() => (window as unknown as { pending: Promise<Outcome> }).pending) };
  }
  const stop = (dev: Device) => dev.page.evaluate((provider) => window.quillnookSync!.SyncRunRegistry.abort(provider), P);
  const setting = (dev: Device, name: string) => ok<string | null>(dev, "get_app_setting", { key: `${name}${P}` });

  let pictureSeed = 0;
  /** Imports `count` PNGs of random noise made with libvips; answers their stored relative paths. */
  async function importImages(dev: Device, count: number, side = 48): Promise<string[]> {
    const paths: string[] = [];
    for (let i = 0; i < count; i += 1) {
      const file = join(pictures, `p${(pictureSeed += 1)}.png`);
      await promisify(execFile)("vips", ["gaussnoise", file, String(side), String(side), "--mean", "128", "--sigma", "60"]);
      const image = await ok<{ id: string }>(dev, "import_source_image", {
        sourcePath: file,
        initialPersonaId: null,
        importId: randomUUID(),
      });
      const rows = await ok<{ id: string; imageLocalPath: string }[]>(dev, "list_dirty_source_images", { since: "" });
      paths.push(rows.find((row) => row.id === image.id)!.imageLocalPath);
    }
    return paths;
  }

  const names = () => [...standin.files.values()].map((file) => file.name).sort();
  const creates = (from = 0) =>
    standin.log
      .slice(from)
      .filter((entry) => entry.multipart && entry.status === 200)
      .map((entry) => (entry.multipart!.metadata as { name: string }).name);
  /** `passed` creates since `from` answered, at least one parked, and nothing else on its way. */
  const settledWithParked = (from: number, passed: number) =>
    creates(from).length === passed && standin.heldCreates() > 0 && standin.quiet();
  /**
   * Once a stopped run's last requests have reached the drive and been parked, forgets them
   * unstored. Dropping any sooner would let a create still on its way be stored after the stop.
   */
  async function dropParkedCreates(): Promise<void> {
    await expect.poll(() => standin.quiet()).toBe(true);
    standin.dropHeldCreates();
  }
  const diskBytes = (dev: Device, path: string) => readFile(join(dev.server.dataDir, path));

  function driveKey(): Promise<CryptoKey> {
    keyPromise ??= deriveSyncKey(PASSPHRASE, standin.byName(SALT)[0]!.bytes);
    return keyPromise;
  }

  async function manifestRevision(): Promise<number> {
    const [file] = standin.byName(MANIFEST);
    const plain = await decryptBlob(await driveKey(), file!.bytes, MANIFEST);
    return (JSON.parse(new TextDecoder().decode(plain)) as { revision: number }).revision;
  }

  async function dirtyLists(dev: Device): Promise<string[]> {
    const out: string[] = [];
    for (const command of DIRTY_LISTS) {
      const rows = await ok<{ id?: string }[]>(dev, command, { since: "" });
      out.push(JSON.stringify(rows.map((row) => JSON.stringify(row)).sort()));
    }
    return out;
  }

  const expectDone = (outcome: Outcome) => expect(outcome.name, outcome.message).toBeUndefined();

  /** Device A with E2EE set up and three images synced. */
  async function firstDevice(images = 3): Promise<{ a: Device; paths: string[] }> {
    const a = await device();
    expectDone(await setUpE2ee(a));
    const paths = await importImages(a, images);
    expect(await sync(a)).toMatchObject({ result: { pushed: images + 1, pulled: 0, fullPull: true, unreadable: 0 } });
    return { a, paths };
  }

  async function restoredDevice(): Promise<Device> {
    const b = await device();
    expectDone(await unlock(b));
    return b;
  }

  /** Devices A and B in step: A set up with `images` pictures synced, and B restored from it and synced. */
  async function devicesInStep(images = 1) {
    const { a, paths } = await firstDevice(images);
    const b = await restoredDevice();
    expectDone(await sync(b));
    return { a, b, paths };
  }

  /** Devices A and B in step, then a persona made on A and pushed: both, and A's library data on the drive. */
  async function changePushedFromA() {
    const { a, b } = await devicesInStep();
    await ok(a, "create_persona", { name: "Made on A", description: null, targetCategories: null, icon: null });
    expect(await sync(a)).toMatchObject({ result: { pushed: 1 } });
    const [bundle] = standin.byName(await bundleNameOf(a));
    return { a, b, bundle: bundle! };
  }

  it("seals every object, restores on a second device, and converges after edits on both", async () => {
    const { a, paths } = await firstDevice();
    const key = await driveKey();
    const heads = await Promise.all(paths.map(async (path) => (await diskBytes(a, path)).subarray(0, 16)));
    for (const file of standin.files.values()) {
      if (file.name === SALT) continue;
      const plain = await decryptBlob(key, file.bytes, file.name);
      // Sealed for its own name: under any other it does not open.
      await expect(decryptBlob(key, file.bytes, `${file.name}.moved`), file.name).rejects.toThrow();
      expect(file.bytes.length, file.name).toBe(plain.length + 28);
      expect(file.bytes.subarray(0, 3).equals(Buffer.from([0x1f, 0x8b, 0x08])), file.name).toBe(false);
      expect(file.bytes.subarray(0, 2).toString("latin1"), file.name).not.toBe('{"');
      for (const head of heads) expect(file.bytes.includes(head), file.name).toBe(false);
      if (file.name.startsWith("images/")) expect(Buffer.from(plain).equals(await diskBytes(a, file.name))).toBe(true);
    }
    const [bundle, ...others] = names().filter((name) => !paths.includes(name) && name !== SALT && name !== MANIFEST);
    expect(others).toEqual([]);
    expect(bundle).toMatch(/^metadata\/.+\.json\.gz\.enc$/);

    const b = await restoredDevice();
    expect(await sync(b, "pull-only")).toMatchObject({ result: { pushed: 0, pulledFiles: 3, fullPull: true } });
    for (const path of paths) expect((await diskBytes(b, path)).equals(await diskBytes(a, path)), path).toBe(true);
    expect(await ok(b, "list_sync_pending_files", { provider: P, scope: { includeOriginals: true, includeThumbnails: false } })).toEqual(
      [],
    );
    expect(await inPage(b, `return await sync.runSyncPreflight("${P}");`)).toMatchObject({
      result: { pendingFileCount: 1, status: "ready" },
    });

    // Edits and deletes on both sides.
    const images = await ok<{ id: string; imageLocalPath: string }[]>(a, "list_dirty_source_images", { since: "" });
    const byPath = (path: string) => images.find((row) => row.imageLocalPath === path)!.id;
    const persona = await ok<{ id: string }>(a, "create_persona", {
      name: "Made on A",
      description: null,
      targetCategories: null,
      icon: null,
    });
    await ok(a, "delete_source_image", { id: byPath(paths[0]!) });
    await ok(b, "create_persona", { name: "Made on B", description: null, targetCategories: null, icon: null });
    await ok(b, "delete_source_image", { id: byPath(paths[1]!) });
    const bOnly = await importImages(b, 1);
    for (const dev of [a, b, a, b]) expect(await sync(dev)).toMatchObject({ result: { unreadable: 0 } });
    expect(await dirtyLists(a)).toEqual(await dirtyLists(b));
    expect((await diskBytes(a, bOnly[0]!)).equals(await diskBytes(b, bOnly[0]!))).toBe(true);
    const personas = await ok<{ id: string; name: string }[]>(b, "list_personas");
    expect(personas.map((p) => p.name).sort()).toEqual(["Made on A", "Made on B"]);
    expect(personas.some((p) => p.id === persona.id)).toBe(true);
  });

  it("force push empties the drive but the salt, resumes after a stop, and force-pull pushes nothing", async () => {
    const { a, paths } = await firstDevice(4);
    const b = await restoredDevice();
    expect(await sync(b)).toMatchObject({ result: { pulledFiles: 4 } });
    const bOnly = await importImages(b, 1);
    expect(await sync(b)).toMatchObject({ result: { pushed: 2 } });

    // A force push that is stopped once it is uploading: two creates go through and every later
    // one is parked, so the run cannot finish before the stop however slow the machine, and no
    // create is still on its way to being stored when it stops.
    standin.delayMs = 150;
    standin.holdCreates(1_000, 2);
    const before = names().filter((name) => name !== SALT);
    const from = standin.log.length;
    const run = await startSync(a, "force-push");
    await expect.poll(() => settledWithParked(from, 2)).toBe(true);
    expect(JSON.parse((await setting(a, "sync_force_push_state_")) ?? "{}").stage).toBe("uploading");
    await stop(a);
    expect(await run.finished()).toMatchObject({ name: "SyncAbortedError", message: "The sync was stopped." });
    await dropParkedCreates();
    const deletes = standin.log.slice(from).filter((entry) => entry.method === "DELETE");
    const firstUpload = standin.log.findIndex((entry, i) => i >= from && entry.multipart);
    expect(standin.log.slice(from, firstUpload).filter((entry) => entry.method === "DELETE")).toHaveLength(deletes.length);
    expect(deletes).toHaveLength(before.length);
    expect(standin.byName(SALT)).toHaveLength(1);
    standin.delayMs = 0;

    // "sync" finishes the force push without clearing again.
    const resumed = standin.log.length;
    expect(await sync(a)).toMatchObject({ result: { pulled: 0, fullPull: false } });
    expect(standin.log.slice(resumed).filter((entry) => entry.method === "DELETE")).toEqual([]);
    expect(await setting(a, "sync_force_push_state_")).toBeNull();
    expect(names().filter((name) => name.startsWith("images/"))).toEqual([...paths].sort());

    // B's image, gone with A's force push, goes up again with B's rows; A then gets both.
    expect(await sync(b)).toMatchObject({ result: { pushed: 2 } });
    expect(names().filter((name) => name.startsWith("images/"))).toEqual([...paths, ...bOnly].sort());
    expect(await sync(a)).toMatchObject({ result: { pulledFiles: 1 } });
    expect((await diskBytes(a, bOnly[0]!)).equals(await diskBytes(b, bOnly[0]!))).toBe(true);
    expect(new Set(names()).size).toBe(names().length);

    const pulling = standin.log.length;
    expect(await sync(b, "force-pull")).toMatchObject({ result: { pushed: 0, pulledFiles: 5, fullPull: true } });
    const after = standin.log.slice(pulling);
    expect(after.filter((entry) => entry.method === "POST" || entry.method === "PATCH" || entry.method === "DELETE")).toEqual([]);
  });

  it("a create the drive stores only after a stop and after the next run listed the names leaves that name once", async () => {
    const { a } = await firstDevice(1);
    await importImages(a, 2);
    standin.holdCreates(1);
    const from = standin.log.length;
    const stopped = await startSync(a);
    await expect.poll(() => standin.heldCreates()).toBe(1);
    await stop(a);
    expect(await stopped.finished()).toMatchObject({ name: "SyncAbortedError" });
    const held = (standin.log.slice(from).find((entry) => entry.multipart && entry.status === 0)!.multipart!.metadata as { name: string })
      .name;
    expect(standin.byName(held)).toHaveLength(0);

    // The next run lists the drive without the held name and creates it; then the held create lands.
    const next = standin.log.length;
    const resumed = await startSync(a);
    await expect.poll(() => creates(next).includes(held)).toBe(true);
    standin.releaseCreates();
    expect(await resumed.finished()).toMatchObject({ result: { unreadable: 0 } });
    const copies = standin.byName(held);
    expect(copies).toHaveLength(1);
    const records = await ok<{ path: string; remoteId: string | null }[]>(a, "list_sync_records", { provider: P });
    expect(records.find((record) => record.path === held)?.remoteId).toBe(copies[0]!.id);
    expect(standin.log.slice(next).filter((entry) => entry.method === "DELETE")).toHaveLength(1);
    expect(new Set(names()).size).toBe(names().length);
  });

  it("a transient failure after K files interrupts with K + 1 checkpoints, and the healed run sends only the rest", async () => {
    const a = await device();
    await setUpE2ee(a);
    const paths = await importImages(a, 8);
    const K = 2;
    let posts = 0;
    await a.page.route(`${BUILT_IN_ENDPOINTS.googleApis}/upload/**`, async (route) => {
      if (route.request().method() !== "POST" || (posts += 1) <= K + 1) return route.fallback();
      return route.fulfill({
        status: 503,
        headers: { "access-control-allow-origin": "*", "access-control-expose-headers": "retry-after", "retry-after": "0" },
        body: "{}",
      });
    });
    const outcome = await sync(a);
    expect(outcome).toMatchObject({ name: "SyncInterruptedError", errorClass: "transient", totalFiles: 9, remainingFiles: 9 - (K + 1) });
    expect(await ok<unknown[]>(a, "list_sync_records", { provider: P })).toHaveLength(K + 1);
    expect(JSON.parse((await setting(a, "sync_run_state_"))!)).toMatchObject({ status: "interrupted", errorClass: "transient" });
    expect(await setting(a, "sync_push_cursor_")).toBeNull();

    await a.page.unroute(`${BUILT_IN_ENDPOINTS.googleApis}/upload/**`);
    const healed = standin.log.length;
    expect(await sync(a)).toMatchObject({ result: { pushed: 8 - K, skipped: 1 } });
    expect(creates(healed).filter((name) => name.startsWith("images/"))).toHaveLength(8 - K);
    expect(names().filter((name) => name.startsWith("images/"))).toEqual([...paths].sort());
    expect(await setting(a, "sync_run_state_")).toBeNull();
  });

  it("after the page and the devserver are killed mid-upload, the next run sends the rest", async () => {
    const a = await device();
    await setUpE2ee(a);
    const paths = await importImages(a, 6);
    // Three creates go through (the bundle and two pictures) and the rest are parked, so the
    // kill lands mid-upload however slow the machine; the parked ones are never stored.
    standin.delayMs = 200;
    standin.holdCreates(1_000, 3);
    const from = standin.log.length;
    await startSync(a);
    await expect.poll(() => settledWithParked(from, 3)).toBe(true);
    const root = dirname(a.server.dataDir);
    await a.context.close();
    await a.server.kill();
    await dropParkedCreates();
    devices = [];
    const sent = creates().filter((name) => name.startsWith("images/"));
    expect(sent.length).toBeLessThan(6);
    standin.delayMs = 0;

    try {
      const again = await device(await startDevserver({ ui: pageDir, root }));
      expectDone(await unlock(again));
      const before = standin.log.length;
      expect(await sync(again)).toMatchObject({ result: { unreadable: 0 } });
      const resent = creates(before).filter((name) => name.startsWith("images/"));
      expect(resent.filter((name) => sent.includes(name))).toEqual([]);
      expect(names().filter((name) => name.startsWith("images/"))).toEqual([...paths].sort());
    } finally {
      for (const dev of devices) {
        await dev.context.close().catch(() => {});
        await dev.server.stop();
      }
      devices = [];
      await rm(root, { recursive: true, force: true });
    }
  });

  it.each([
    ["a create whose answer is lost is found, then updated", "lost-create", { result: { pushed: 2 } }],
    ["a 401 that outlasts a fresh token interrupts with class auth", "401", { name: "SyncInterruptedError", errorClass: "auth" }],
    ["a stop ends with SyncAbortedError and no run state", "stop", { name: "SyncAbortedError" }],
  ])("%s", async (_name, fault, expected) => {
    const a = await device();
    await setUpE2ee(a);
    const [path] = await importImages(a, 1);
    if (fault === "lost-create") standin.dropAfterCreate(1);
    // A refresh and a retry answer one 401; a drive that keeps refusing is the sign-in's fault.
    if (fault === "401") standin.fail({ match: "POST /upload/drive/v3/files", status: 401, times: Number.POSITIVE_INFINITY });
    if (fault === "stop") standin.delayMs = 400;
    const run = await startSync(a);
    if (fault === "stop") {
      await expect.poll(async () => (await setting(a, "sync_run_state_")) !== null).toBe(true);
      await stop(a);
    }
    expect(await run.finished()).toMatchObject(expected);
    if (fault === "lost-create") {
      expect(new Set(names()).size).toBe(names().length);
      expect(standin.log.some((entry) => entry.method === "PATCH")).toBe(true);
      expect(names()).toContain(path);
    }
    if (fault === "stop") expect(await setting(a, "sync_run_state_")).toBeNull();
  });

  it("keeps the pull cursor when the second changes page fails", async () => {
    const { a } = await firstDevice(1);
    const b = await restoredDevice();
    await sync(b, "pull-only");
    const cursor = await setting(b, "sync_cursor_");
    await importImages(a, 4);
    await sync(a);
    standin.pageSize = 2;
    let pages = 0;
    await b.page.route(
      (url) => url.pathname === "/drive/v3/changes",
      async (route) => {
        if ((pages += 1) !== 2) return route.fallback();
        return route.fulfill({ status: 400, headers: { "access-control-allow-origin": "*" }, body: "{}" });
      },
    );
    expect(await sync(b, "pull-only")).toMatchObject({ name: "SyncHttpError" });
    expect(await setting(b, "sync_cursor_")).toBe(cursor);
  });

  it("a restore stopped by damaged library data leaves the next pull full; after a restart the good data brings every original back", async () => {
    const { a, paths } = await firstDevice(3);
    const [bundle] = standin.byName(names().find((name) => name.startsWith("metadata/"))!);
    const good = Buffer.from(bundle!.bytes);
    standin.flipStoredByte(bundle!.id, 30);

    const b = await restoredDevice();
    const stopped = await sync(b, "pull-only");
    expect(stopped).toMatchObject({ name: "SyncPullError", errorClass: "fatal", unreadableBundle: bundle!.name });
    expect(stopped.message).toContain(`The library data on the drive (${bundle!.name}) could not be read`);
    // Nothing says it is done: no cursor, the full pull still owed, no original checkpointed.
    expect(await setting(b, "sync_cursor_")).toBeNull();
    expect(await setting(b, "sync_pull_state_")).not.toBeNull();
    const records = await ok<{ path: string }[]>(b, "list_sync_records", { provider: P });
    expect(records.filter((record) => record.path.startsWith("images/"))).toEqual([]);

    // The device goes down the hard way; its start-up clears files no row names.
    const root = dirname(b.server.dataDir);
    await b.context.close();
    await b.server.kill();
    devices = devices.filter((dev) => dev !== b);
    try {
      bundle!.bytes = good;
      const again = await device(await startDevserver({ ui: pageDir, root }));
      expectDone(await unlock(again));
      expect(await sync(again, "pull-only")).toMatchObject({ result: { pulledFiles: 3, fullPull: true, unreadable: 0 } });
      for (const path of paths) expect((await diskBytes(again, path)).equals(await diskBytes(a, path)), path).toBe(true);
      expect(await setting(again, "sync_pull_state_")).toBeNull();
    } finally {
      for (const dev of devices.filter((dev) => dev.server.dataDir.startsWith(root))) {
        await dev.context.close().catch(() => {});
        await dev.server.stop();
      }
      devices = devices.filter((dev) => !dev.server.dataDir.startsWith(root));
      await rm(root, { recursive: true, force: true });
    }
  });

  it("ends an incremental pull whose change pages repeat their token, keeping its cursor", async () => {
    const { a } = await firstDevice(1);
    const b = await restoredDevice();
    expectDone(await sync(b, "pull-only"));
    const cursor = await setting(b, "sync_cursor_");
    await importImages(a, 1);
    await sync(a);
    let pages = 0;
    await b.page.route(
      (url) => url.pathname === "/drive/v3/changes",
      (route) => {
        pages += 1;
        return route.fulfill({
          status: 200,
          headers: { "access-control-allow-origin": "*", "content-type": "application/json" },
          body: JSON.stringify({ changes: [], nextPageToken: "same" }),
        });
      },
    );
    expect(await sync(b, "pull-only")).toMatchObject({
      name: "DrivePagingError",
      message: "Drive changes.list stopped: the drive repeated a page token",
    });
    expect(pages).toBe(2);
    expect(await setting(b, "sync_cursor_")).toBe(cursor);
  });

  it("pushes its own changes while another device's library data cannot be read, and still ends with that error", async () => {
    const { a, b, bundle } = await changePushedFromA();
    // A's next bundle is damaged on the drive after it went up.
    standin.flipStoredByte(bundle.id, 30);

    await ok(b, "create_persona", { name: "Made on B", description: null, targetCategories: null, icon: null });
    const [image] = await importImages(b, 1);
    const before = await setting(b, "sync_last_synced_at_");
    for (let run = 0; run < 2; run += 1) {
      expect(await sync(b)).toMatchObject({ name: "SyncPullError", unreadableBundle: bundle.name });
    }
    // B's own bundle and picture went up all the same, once.
    expect(standin.byName(await bundleNameOf(b))).toHaveLength(1);
    expect(standin.byName(image!)).toHaveLength(1);
    expect(await setting(b, "sync_last_synced_at_")).toBe(before);
    // A takes B's changes in.
    expectDone(await sync(a));
    expect((await ok<{ name: string }[]>(a, "list_personas")).map((p) => p.name)).toContain("Made on B");
    expect((await diskBytes(a, image!)).equals(await diskBytes(b, image!))).toBe(true);
  });

  /** A blob as builds before the name binding sealed it: no associated data. */
  async function sealNameless(plain: Uint8Array): Promise<Buffer> {
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const body = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv }, await driveKey(), new Uint8Array(plain)));
    return Buffer.concat([iv, body]);
  }

  it("on a drive bound to its names refuses a name-less blob in an object's place; an older drive is bound by one push", async () => {
    const { a, paths } = await firstDevice(2);
    const key = await driveKey();
    // Every object the push sealed is bound, and the manifest says so.
    const manifest = JSON.parse(new TextDecoder().decode(await decryptBlob(key, standin.byName(MANIFEST)[0]!.bytes, MANIFEST, true)));
    expect(manifest).toMatchObject({ namesBound: true });

    // The drive as builds before the binding left it: every object sealed without its name, and a
    // manifest and a bundle that do not say the drive is bound; the device forgets it knew.
    const { gunzipSync, gzipSync } = await import("node:zlib");
    const unmarked = (json: Buffer) => Buffer.from(JSON.stringify({ ...JSON.parse(json.toString("utf8")), namesBound: undefined }));
    for (const file of standin.files.values()) {
      if (file.name === SALT) continue;
      const plain = Buffer.from(await decryptBlob(key, file.bytes, file.name));
      const old =
        file.name === MANIFEST ? unmarked(plain) : file.name.startsWith("metadata/") ? gzipSync(unmarked(gunzipSync(plain))) : plain;
      file.bytes = await sealNameless(old);
      // The device's checkpoint of its bundle records the bundle it sent then.
      if (file.name.startsWith("metadata/")) {
        const records = await ok<{ path: string }[]>(a, "list_sync_records", { provider: P });
        const record = { ...records.find((r) => r.path === file.name)!, contentSha256: createHash("sha256").update(old).digest("hex") };
        await ok(a, "upsert_sync_record", { provider: P, record });
      }
    }
    await ok(a, "delete_app_setting", { key: `sync_names_bound_${P}` });
    // The binding push sends the device's bundle again, whole, saying the drive is bound.
    expect(await sync(a)).toMatchObject({ result: { pushed: 1, unreadable: 0 } });
    for (const file of standin.files.values()) {
      if (file.name !== SALT)
        expect(
          await decryptBlob(key, file.bytes, file.name, true).then(
            () => true,
            () => false,
          ),
          file.name,
        ).toBe(true);
    }
    const bound = JSON.parse(new TextDecoder().decode(await decryptBlob(key, standin.byName(MANIFEST)[0]!.bytes, MANIFEST, true)));
    expect(bound).toMatchObject({ namesBound: true });
    expect(await bundleOf(a)).toMatchObject({ namesBound: true });

    // A blob from an earlier build stands in for picture 1: picture 0's bytes, sealed without a name.
    const [second] = standin.byName(paths[1]!);
    second!.bytes = await sealNameless(await diskBytes(a, paths[0]!));
    const b = await restoredDevice();
    expect(await sync(b, "pull-only")).toMatchObject({ result: { pulledFiles: 1, unreadable: 1, unreadableNames: [paths[1]] } });
    expect((await diskBytes(b, paths[0]!)).equals(await diskBytes(a, paths[0]!))).toBe(true);
    await expect(diskBytes(b, paths[1]!)).rejects.toThrow();
  });

  it("counts up the manifest it could not read, and pushes an edit made in the cursor's second", async () => {
    const { a } = await firstDevice(2);
    expect(await manifestRevision()).toBe(1);

    const b = await restoredDevice();
    await ok(b, "create_persona", { name: "Made on B", description: null, targetCategories: null, icon: null });
    const reached = await sync(b);
    expect(reached).toMatchObject({ result: { unreadable: 0, pulledFiles: 2, pushed: 1 } });
    expect(await manifestRevision()).toBe(2);

    // The manifest cannot be read twice (before the pull and before the update): the revision
    // still counts on from what B has seen.
    const [manifest] = standin.byName(MANIFEST);
    standin.fail({ match: `GET /drive/v3/files/${manifest!.id}`, status: 404, times: 2 });
    await ok(b, "create_persona", { name: "Seen late", description: null, targetCategories: null, icon: null });
    expect(await sync(b)).toMatchObject({ result: { pushed: 1 } });
    expect(standin.byName(MANIFEST)).toHaveLength(1);
    // Written over a manifest it could not read: numbered past anything the other device has seen.
    expect(await manifestRevision()).toBeGreaterThan(Number(await setting(a, "sync_manifest_seen_")));
    expect(await manifestRevision()).toBeGreaterThan(1_000_000);

    // An edit landing while the bundle goes up, in the second the cursor was taken.
    await importImages(a, 1);
    let edited = false;
    await a.page.route(`${BUILT_IN_ENDPOINTS.googleApis}/upload/**`, async (route) => {
      if (!edited && route.request().method() === "POST") {
        edited = true;
        await ok(a, "create_persona", { name: "Edited mid-push", description: null, targetCategories: null, icon: null });
      }
      return route.fallback();
    });
    await sync(a);
    await a.page.unroute(`${BUILT_IN_ENDPOINTS.googleApis}/upload/**`);
    await sync(a);
    await sync(b);
    const personas = await ok<{ name: string }[]>(b, "list_personas");
    expect(personas.map((p) => p.name)).toContain("Edited mid-push");
  });
  /** The device's own bundle on the drive, opened (sealed for its name only). */
  async function bundleOf(dev: Device): Promise<Record<string, unknown>> {
    const name = await bundleNameOf(dev);
    const plain = await decryptBlob(await driveKey(), standin.byName(name)[0]!.bytes, name, true);
    const { gunzipSync } = await import("node:zlib");
    return JSON.parse(gunzipSync(plain).toString("utf8")) as Record<string, unknown>;
  }

  /** What an object opens to when sealed for its name, or null. */
  const openedBound = async (file: { name: string; bytes: Uint8Array }) =>
    decryptBlob(await driveKey(), file.bytes, file.name, true).then(
      (plain) => Buffer.from(plain),
      () => null,
    );

  it.each([
    ["a name-less blob", "name-less", true],
    ["the picture sealed for the name, as a device that had taken the blob in would seal it", "sealed", false],
  ])(
    "with the manifest removed, %s of picture 0 in picture 1's place never changes the first device's picture 1",
    async (_name, plant, putsBack) => {
      const { a, paths } = await firstDevice(2);
      const key = await driveKey();
      const originals = await Promise.all(paths.map((path) => diskBytes(a, path)));
      // Someone with write access to the folder and not the key: the manifest gone, and an old
      // copy of picture 0 in picture 1's object.
      standin.remove(standin.byName(MANIFEST)[0]!.id);
      const [second] = standin.byName(paths[1]!);
      standin.replace(
        second!.id,
        plant === "name-less" ? await sealNameless(originals[0]!) : await encryptBlob(key, originals[0]!, paths[1]!),
      );

      // A fresh device restores, then syncs.
      const c = await restoredDevice();
      const restored = await sync(c, "pull-only");
      if (plant === "name-less") {
        // The first device's bundle says the drive is bound: the blob is refused, never taken or sealed again.
        expect(restored).toMatchObject({ result: { pulledFiles: 1, unreadable: 1, unreadableNames: [paths[1]] } });
        await expect(diskBytes(c, paths[1]!)).rejects.toThrow();
      }
      expect(await sync(c)).toMatchObject({ result: { keptNames: [] } });
      if (plant === "name-less") expect(await openedBound(standin.byName(paths[1]!)[0]!)).toBeNull();

      // The first device syncs: its picture 1 stays byte for byte its own, named as kept.
      expect(await sync(a)).toMatchObject({ result: { keptNames: [paths[1]], unreadable: 0 } });
      expect((await diskBytes(a, paths[1]!)).equals(originals[1]!)).toBe(true);
      expect((await diskBytes(a, paths[0]!)).equals(originals[0]!)).toBe(true);
      if (!putsBack) return;
      // It put its original back, sealed for the name, and the fresh device now gets it.
      const copies = standin.byName(paths[1]!);
      expect(copies).toHaveLength(1);
      expect((await openedBound(copies[0]!))?.equals(originals[1]!)).toBe(true);
      expect(await sync(c)).toMatchObject({ result: { unreadable: 0, keptNames: [] } });
      expect((await diskBytes(c, paths[1]!)).equals(originals[1]!)).toBe(true);
      expect(await sync(a)).toMatchObject({ result: { pushed: 0, keptNames: [] } });
    },
  );

  it("an image deleted here and edited later on another device comes back with its original in the same run", async () => {
    const { a, b, paths } = await devicesInStep(2);
    const original = await diskBytes(a, paths[0]!);
    const rows = await ok<{ id: string; imageLocalPath: string; localUpdatedAt: string }[]>(a, "list_dirty_source_images", { since: "" });
    const id = rows.find((row) => row.imageLocalPath === paths[0])!.id;
    await ok(a, "delete_source_image", { id });
    expectDone(await sync(a));
    await expect(diskBytes(a, paths[0]!)).rejects.toThrow();
    const deletedAt = (await ok<typeof rows>(a, "list_dirty_source_images", { since: "" })).find((row) => row.id === id)!.localUpdatedAt;
    // The other device renames the picture, before it hears of the delete, at a later second.
    const renamedAt = async () => {
      await ok(b, "update_source_image", { id, originalName: "renamed later.png", metadata: null });
      return (await ok<typeof rows>(b, "list_dirty_source_images", { since: "" })).find((row) => row.id === id)!.localUpdatedAt;
    };
    await expect.poll(renamedAt).toSatisfy((at: string) => at > deletedAt);
    expectDone(await sync(b));

    // The newer edit brings the row back here, and its original with it, in the same run.
    expect(await sync(a)).toMatchObject({ result: { pulledFiles: 1, unreadable: 0 } });
    expect((await diskBytes(a, paths[0]!)).equals(original)).toBe(true);
    const scope = { includeOriginals: true, includeThumbnails: false };
    expect(await ok(a, "get_sync_local_summary", { provider: P, pushSince: "", scope })).toMatchObject({ missingFileCount: 0 });
    expect(await ok(a, "list_sync_missing_files", { provider: P, scope })).toEqual([]);
  });

  it("the one-time binding writes back only over the version it read: a bundle pushed meanwhile stays, a deleted object stays gone", async () => {
    const { a, paths } = await firstDevice(2);
    const b = await restoredDevice();
    await ok(b, "create_persona", { name: "First on B", description: null, targetCategories: null, icon: null });
    expectDone(await sync(b));
    expectDone(await sync(a));
    const key = await driveKey();
    const bundleName = await bundleNameOf(b);
    const older = await decryptBlob(key, standin.byName(bundleName)[0]!.bytes, bundleName);
    // B's next bundle, which lands while A binds the drive.
    await ok(b, "create_persona", { name: "Later on B", description: null, targetCategories: null, icon: null });
    expectDone(await sync(b));
    const [bundle] = standin.byName(bundleName);
    const newer = Buffer.from(bundle!.bytes);

    // The drive as builds before the binding left it (every object name-less, B's bundle the
    // older one, a manifest without the mark), and A not knowing it was ever bound.
    for (const file of standin.files.values()) {
      if (file.name === SALT) continue;
      let plain: Uint8Array = file.name === bundleName ? older : await decryptBlob(key, file.bytes, file.name);
      if (file.name === MANIFEST) {
        const { namesBound: _, ...manifest } = JSON.parse(new TextDecoder().decode(plain)) as Record<string, unknown>;
        plain = new TextEncoder().encode(JSON.stringify(manifest));
      }
      file.bytes = await sealNameless(plain);
    }
    await ok(a, "delete_app_setting", { key: `sync_names_bound_${P}` });
    // A's pull reads B's bundle once; right after the binding reads it again, B's push lands.
    standin.after(`GET /drive/v3/files/${bundle!.id}`, 2, () => standin.replace(bundle!.id, newer));
    // And another device deletes picture 0 as soon as the binding has read it.
    const [picture] = standin.byName(paths[0]!);
    standin.after(`GET /drive/v3/files/${picture!.id}`, 1, () => standin.remove(picture!.id));

    expect(await sync(a)).toMatchObject({ result: { unreadable: 0 } });
    expect(Buffer.from(standin.byName(bundleName)[0]!.bytes).equals(newer)).toBe(true);
    expect(standin.byName(paths[0]!)).toEqual([]);
    const manifest = async () =>
      JSON.parse(new TextDecoder().decode(await decryptBlob(key, standin.byName(MANIFEST)[0]!.bytes, MANIFEST))) as Record<string, unknown>;
    expect((await manifest()).namesBound).toBeUndefined();

    // The next run takes B's newer bundle in, and binds the drive.
    expectDone(await sync(a));
    expect((await ok<{ name: string }[]>(a, "list_personas")).map((p) => p.name)).toContain("Later on B");
    expect(Buffer.from(standin.byName(bundleName)[0]!.bytes).equals(newer)).toBe(true);
    expect(await manifest()).toMatchObject({ namesBound: true });
    for (const file of standin.files.values()) if (file.name !== SALT) expect(await openedBound(file), file.name).not.toBeNull();
  });

  it("a manifest at the largest revision every device reads is never counted past it, and news still shows", async () => {
    const { a, b } = await devicesInStep();
    const deviceB = (await ok<{ deviceId: string }>(b, "get_device_info")).deviceId;
    const news = () =>
      inPage<Outcome>(
        b,
        `const key = sync.SyncKeyCache.get("${P}");
         const settings = sync.syncSettings("${P}");
         const read = await sync.readSyncManifest(sync.getDriveClient("${P}"), await sync.getAccessToken("${P}"), key, {
           knownId: await settings.get("manifest-id"),
           boundOnly: (await settings.get("names-bound")) === "1",
         });
         return sync.hasNewFromOtherDevice(read.manifest, arg, await sync.readSeenManifest(settings));`,
        deviceB,
      );
    const key = await driveKey();
    const [file] = standin.byName(MANIFEST);
    const written = JSON.parse(new TextDecoder().decode(await decryptBlob(key, file!.bytes, MANIFEST))) as Record<string, unknown>;
    const largest = Number.MAX_SAFE_INTEGER;
    standin.replace(
      file!.id,
      await encryptBlob(key, new TextEncoder().encode(JSON.stringify({ ...written, revision: largest })), MANIFEST),
    );
    expectDone(await sync(b));
    expect(await news()).toEqual({ result: false });

    // Each push of A stays at the largest revision, readable, and B hears of each one.
    for (const round of [1, 2, 3]) {
      await ok(a, "create_persona", { name: `A, round ${round}`, description: null, targetCategories: null, icon: null });
      // The third writes over a manifest it cannot read.
      if (round === 3) standin.replace(file!.id, new Uint8Array(64).fill(7));
      expect(await sync(a)).toMatchObject({ result: { pushed: 1 } });
      expect(standin.byName(MANIFEST)).toHaveLength(1);
      expect(await manifestRevision()).toBe(largest);
      expect(await news()).toEqual({ result: true });
      expectDone(await sync(b));
      expect(await news()).toEqual({ result: false });
    }
    expect((await ok<{ name: string }[]>(b, "list_personas")).map((p) => p.name)).toContain("A, round 3");
  });

  it("a drive whose app data was deleted while a device was unlocked gets its salt back with the library, so a restore reads it", async () => {
    const { a, paths } = await firstDevice(2);
    // The user deletes the app's hidden data in the drive's settings: every object goes, the salt too.
    for (const id of [...standin.files.keys()]) standin.remove(id);
    expect(await sync(a)).toMatchObject({ result: { pushed: 3, unreadable: 0 } });
    expect(standin.byName(SALT)).toHaveLength(1);
    const b = await restoredDevice();
    expect(await sync(b, "pull-only")).toMatchObject({ result: { pulledFiles: 2, unreadable: 0 } });
    for (const path of paths) expect((await diskBytes(b, path)).equals(await diskBytes(a, path)), path).toBe(true);
  });

  it("pictures the drive refuses to hand over hold back neither the rest nor the push, are named, and come with a later run", async () => {
    const { a, paths } = await firstDevice(3);
    // One picture flagged as abusive (its owner may still take it), one past its download quota.
    standin.refusedDownloads.set(standin.byName(paths[0]!)[0]!.id, "cannotDownloadAbusiveFile");
    standin.refusedDownloads.set(standin.byName(paths[1]!)[0]!.id, "downloadQuotaExceeded");
    const b = await restoredDevice();
    await ok(b, "create_persona", { name: "Made on B", description: null, targetCategories: null, icon: null });
    for (let run = 0; run < 2; run += 1) {
      expect(await sync(b)).toMatchObject({ result: { unreadable: 0, heldBackNames: [paths[1]] } });
    }
    await expect(diskBytes(b, paths[1]!)).rejects.toThrow();
    // The quota lifts.
    standin.refusedDownloads.clear();
    expect(await sync(b)).toMatchObject({ result: { pulledFiles: 1, unreadable: 0, heldBackNames: [] } });
    for (const path of paths) expect((await diskBytes(b, path)).equals(await diskBytes(a, path)), path).toBe(true);
    expectDone(await sync(a));
    expect((await ok<{ name: string }[]>(a, "list_personas")).map((p) => p.name)).toContain("Made on B");
  });

  /** A first device's library data as the drive held it before a change the device then pushed. */
  async function laterChangePushed() {
    const { a } = await firstDevice(1);
    const bundleName = await bundleNameOf(a);
    const older = Buffer.from(standin.byName(bundleName)[0]!.bytes);
    await ok(a, "create_persona", { name: "Made later on A", description: null, targetCategories: null, icon: null });
    expect(await sync(a)).toMatchObject({ result: { pushed: 1 } });
    return { a, bundleName, older };
  }

  it("its own library data put back to an older copy on the drive is sent again whole, so a restore has every change", async () => {
    const { a, bundleName, older } = await laterChangePushed();
    // Another copy of the device (its data folder restored from a backup) or the drive's own
    // history puts the older bundle back in its place.
    const [bundle] = standin.byName(bundleName);
    standin.replace(bundle!.id, older);
    for (const mode of ["sync", "pull-only", "sync"]) expectDone(await sync(a, mode));
    const c = await restoredDevice();
    expectDone(await sync(c, "pull-only"));
    expect((await ok<{ name: string }[]>(c, "list_personas")).map((p) => p.name)).toContain("Made later on A");
  });

  it("a run after a push fetches back none of the pictures that push sent, and still takes another device's new one", async () => {
    const { a, b } = await devicesInStep(2);
    const fetchedBy = (dev: Device, from: number) =>
      standin.log
        .slice(from)
        .filter(
          (entry) =>
            entry.by === dev.name && entry.name?.startsWith("images/") && entry.query.some(([k, v]) => k === "alt" && v === "media"),
        )
        .map((entry) => entry.name);
    let from = standin.log.length;
    expectDone(await sync(a));
    expect(fetchedBy(a, from)).toEqual([]);
    const [added] = await importImages(b, 1);
    expectDone(await sync(b));
    from = standin.log.length;
    expectDone(await sync(a));
    expect(fetchedBy(a, from)).toEqual([added]);
  });

  it("another device's library data the drive lists but answers 404 for is taken by the next run, not passed over for good", async () => {
    const { b, bundle } = await changePushedFromA();
    // The listing shows the bundle; its download answers 404 once, as the drive does now and then.
    standin.fail({ match: `GET /drive/v3/files/${bundle.id}`, status: 404, times: 1 });
    // The run says it did not get everything, and keeps its cursor before that bundle.
    expect(await sync(b)).toMatchObject({ name: "SyncPullError", errorClass: "fatal" });
    expectDone(await sync(b));
    expect((await ok<{ name: string }[]>(b, "list_personas")).map((p) => p.name)).toContain("Made on A");
  });

  it("a bundle's name held twice, the older copy listed first, restores the newer rows too", async () => {
    const { bundleName, older } = await laterChangePushed();
    // A second copy of the name (a create whose answer was lost, kept by a device that quit before
    // it could look): the drive lists the copy holding the older rows first.
    const newer = Buffer.from(standin.byName(bundleName)[0]!.bytes);
    standin.put(bundleName, newer);
    standin.byName(bundleName)[0]!.bytes = older;
    const c = await restoredDevice();
    expect(await sync(c, "pull-only")).toMatchObject({ result: { unreadable: 0 } });
    expect((await ok<{ name: string }[]>(c, "list_personas")).map((p) => p.name)).toContain("Made later on A");
  });

  // Two devices at the same moment: each interleaving is ordered by requests the stand-in parks.

  const persona = (dev: Device, name: string) => ok(dev, "create_persona", { name, description: null, targetCategories: null, icon: null });
  const personaNames = async (dev: Device) => (await ok<{ name: string }[]>(dev, "list_personas")).map((p) => p.name).sort();
  /** The pictures in the device's data folder, each with its bytes' digest. */
  async function picturesOf(dev: Device): Promise<Record<string, string>> {
    const root = join(dev.server.dataDir, "images");
    const entries = await readdir(root, { recursive: true, withFileTypes: true }).catch(() => []);
    const out: Record<string, string> = {};
    for (const entry of entries.filter((e) => e.isFile())) {
      const path = join(entry.parentPath, entry.name);
      out[path.slice(dev.server.dataDir.length + 1)] = createHash("sha256")
        .update(await readFile(path))
        .digest("hex");
    }
    return out;
  }
  /** The pictures of the device's live images, each with its bytes' digest (undefined when the file is missing). */
  async function livePicturesOf(dev: Device): Promise<Record<string, string | undefined>> {
    const files = await picturesOf(dev);
    const rows = await ok<{ imageLocalPath: string; isDeleted: boolean }[]>(dev, "list_dirty_source_images", { since: "" });
    return Object.fromEntries(rows.filter((row) => !row.isDeleted).map((row) => [row.imageLocalPath, files[row.imageLocalPath]]));
  }
  /** Both libraries hold the same rows and the same pictures, and every name in `kept` is among them. */
  async function expectSameLibraries(a: Device, b: Device, kept: { personas?: string[]; pictures?: string[] } = {}) {
    expect(await dirtyLists(a)).toEqual(await dirtyLists(b));
    const pictures = await livePicturesOf(a);
    expect(Object.values(pictures)).not.toContain(undefined);
    expect(await livePicturesOf(b)).toEqual(pictures);
    for (const name of kept.personas ?? []) expect(await personaNames(a)).toContain(name);
    for (const path of kept.pictures ?? []) expect(Object.keys(pictures)).toContain(path);
  }
  /**
   * Starts a run on each device. Each one's library data waits at the drive until every run has
   * sent its own, so every pull is over before any of them lands.
   */
  async function syncAtOnce(devices: Device[]): Promise<{ finished: () => Promise<Outcome> }[]> {
    const holds = await Promise.all(
      devices.map(async (dev) => standin.hold({ match: "PATCH /upload/drive/v3/files/", by: dev.name, name: await bundleNameOf(dev) })),
    );
    const runs = [];
    for (const dev of devices) runs.push(await startSync(dev));
    for (const hold of holds) await hold.reached;
    for (const hold of holds) hold.release();
    return runs;
  }
  /** Lets a parked request go and waits for the drive's answer to it. */
  async function letThrough(hold: DriveHold): Promise<void> {
    const entry = await hold.reached;
    hold.release();
    await expect.poll(() => entry.status).not.toBe(0);
  }

  it("two devices syncing at the same moment land both libraries, the later of a delete and an edit wins on both, and the manifest names the last writer", async () => {
    const { a, b, paths } = await devicesInStep(2);
    const revision = await manifestRevision();
    await persona(a, "Made on A");
    await persona(b, "Made on B");
    const [pictureA] = await importImages(a, 1);
    const [pictureB] = await importImages(b, 1);
    // Picture 1 renamed on B, then deleted on A; picture 0 deleted on A, then renamed on B. Rows
    // carry whole seconds, so each later change is made in a later second.
    type Row = { id: string; imageLocalPath: string; localUpdatedAt: string; isDeleted: boolean; originalName: string };
    const rowsOf = (dev: Device) => ok<Row[]>(dev, "list_dirty_source_images", { since: "" });
    const rows = await rowsOf(a);
    const [first, second] = paths.map((path) => rows.find((row) => row.imageLocalPath === path)!.id);
    const rowOf = async (dev: Device, id: string) => (await rowsOf(dev)).find((row) => row.id === id)!;
    const rename = async (id: string) => {
      await ok(b, "update_source_image", { id, originalName: "renamed on B.png", metadata: null });
      return (await rowOf(b, id)).localUpdatedAt;
    };
    const renamedAt = await rename(second!);
    await ok(a, "delete_source_image", { id: first });
    const deletedAt = (await rowOf(a, first!)).localUpdatedAt;
    await expect.poll(() => rename(first!)).toSatisfy((at: string) => at > deletedAt);
    await ok(a, "delete_source_image", { id: second });
    expect((await rowOf(a, second!)).localUpdatedAt > renamedAt).toBe(true);

    // Both read the manifest before either writes it.
    const manifests = [a, b].map((dev) => standin.hold({ match: "PATCH /upload/drive/v3/files/", by: dev.name, name: MANIFEST }));
    const runs = await syncAtOnce([a, b]);
    await Promise.all(manifests.map((hold) => hold.reached));
    await letThrough(manifests[0]!);
    await letThrough(manifests[1]!);
    for (const run of runs) expect(await run.finished()).toMatchObject({ result: { pushed: 2, pulled: 0, pulledFiles: 0, unreadable: 0 } });
    expect(names()).toEqual(expect.arrayContaining([await bundleNameOf(a), await bundleNameOf(b), pictureA!, pictureB!]));
    expect(new Set(names()).size).toBe(names().length);
    // One manifest, one revision on: B's write went over A's.
    expect(await manifestRevision()).toBe(revision + 1);
    const [manifest] = standin.byName(MANIFEST);
    const written = JSON.parse(new TextDecoder().decode(await decryptBlob(await driveKey(), manifest!.bytes, MANIFEST)));
    expect(written.lastSyncedBy.deviceId).toBe((await ok<{ deviceId: string }>(b, "get_device_info")).deviceId);

    for (const dev of [a, b, a]) expect(await sync(dev)).toMatchObject({ result: { unreadable: 0 } });
    await expectSameLibraries(a, b, { personas: ["Made on A", "Made on B"], pictures: [paths[0]!, pictureA!, pictureB!] });
    expect(await rowOf(a, first!)).toMatchObject({ isDeleted: false, originalName: "renamed on B.png" });
    expect(await rowOf(b, second!)).toMatchObject({ isDeleted: true });
  });

  it("a download of another device's library data while that device writes it again leaves no change behind, answered from before or after", async () => {
    const { a, b } = await devicesInStep();
    const [bundle] = standin.byName(await bundleNameOf(a));
    for (const at of ["answer", "arrival"] as const) {
      await persona(a, `Before, ${at}`);
      expect(await sync(a)).toMatchObject({ result: { pushed: 1 } });
      await persona(a, `Meanwhile, ${at}`);
      // B's run downloads A's library data while A writes it again under the same object: the
      // drive does the download before A's write and answers after it, or takes it after.
      const download = standin.hold({ match: `GET /drive/v3/files/${bundle!.id}`, by: b.name }, at);
      const pulling = await startSync(b);
      await download.reached;
      expect(await sync(a)).toMatchObject({ result: { pushed: 1 } });
      download.release();
      expect(await pulling.finished()).toMatchObject({ result: { unreadable: 0 } });
      expect(await personaNames(b)).toContain(at === "arrival" ? `Meanwhile, ${at}` : `Before, ${at}`);

      for (const dev of [b, a]) expectDone(await sync(dev));
      await expectSameLibraries(a, b, { personas: [`Before, ${at}`, `Meanwhile, ${at}`] });
    }
  });

  it("two devices first connected to an empty drive at the same moment, name search lagging, end up with one salt and one key", async () => {
    const [a, b] = [await device(), await device()];
    standin.searchLag = true;
    // Each looks for a salt, finds none, and sends its own before either lands; neither shows in
    // name search until both have landed.
    const salts = [a, b].map((dev) => standin.hold({ match: "POST /upload/drive/v3/files", by: dev.name, name: SALT }));
    const connecting = [a, b].map((dev) => inPage<Outcome>(dev, `await sync.unlockSync("${P}");`));
    for (const hold of salts) await hold.reached;
    for (const hold of salts) await letThrough(hold);
    standin.catchUp();
    for (const outcome of await Promise.all(connecting)) expect(outcome).toMatchObject({ name: "NeedsSetupError" });
    expect(standin.byName(SALT)).toHaveLength(1);

    // Both set the backup up at once with the passphrase, import, and push at once.
    for (const outcome of await Promise.all([a, b].map(setUpE2ee))) expectDone(outcome);
    const [pictureA] = await importImages(a, 1);
    const [pictureB] = await importImages(b, 1);
    await persona(a, "Made on A");
    await persona(b, "Made on B");
    const manifests = [a, b].map((dev) => standin.hold({ match: "POST /upload/drive/v3/files", by: dev.name, name: MANIFEST }));
    const runs = [await startSync(a), await startSync(b)];
    for (const hold of manifests) await hold.reached;
    for (const hold of manifests) hold.release();
    for (const run of runs) expect(await run.finished()).toMatchObject({ result: { pushed: 2, unreadable: 0 } });

    for (const dev of [a, b, a]) expect(await sync(dev)).toMatchObject({ result: { unreadable: 0 } });
    await expectSameLibraries(a, b, { personas: ["Made on A", "Made on B"], pictures: [pictureA!, pictureB!] });
    expect(standin.byName(SALT)).toHaveLength(1);
    const key = await driveKey();
    for (const file of standin.files.values()) if (file.name !== SALT) await decryptBlob(key, file.bytes, file.name, true);
  });

  it("a force push on A while B pushes leaves both libraries whole, B's run landing after A's clearing or just before it", async () => {
    const { a, b, paths } = await devicesInStep();
    const [bundleA, bundleB] = [await bundleNameOf(a), await bundleNameOf(b)];
    const pictures = [paths[0]!];
    for (const when of ["uploading", "clearing"] as const) {
      await persona(b, `Made on B, ${when}`);
      pictures.push(...(await importImages(b, 1)));
      await persona(a, `Made on A, ${when}`);
      // A has emptied the drive and is about to upload; or its clearing is about to delete B's library data.
      const parked =
        when === "uploading"
          ? standin.hold({ match: "POST /upload/drive/v3/files", by: a.name, name: bundleA })
          : standin.hold({ match: "DELETE /drive/v3/files/", by: a.name, name: bundleB });
      const forcing = await startSync(a, "force-push");
      await parked.reached;
      if (when === "clearing") await expect.poll(names).toEqual([bundleB, SALT].sort());
      // Every object B had was removed under it: it sends its library data and every picture again.
      expect(await sync(b)).toMatchObject({ result: { pushed: pictures.length + 1, unreadable: 0 } });
      parked.release();
      expect(await forcing.finished()).toMatchObject({ result: { pulled: 0 } });

      for (const dev of [a, b, a]) expect(await sync(dev)).toMatchObject({ result: { unreadable: 0 } });
      await expectSameLibraries(a, b, { personas: [`Made on A, ${when}`, `Made on B, ${when}`], pictures });
      expect(new Set(names()).size).toBe(names().length);
    }
  });
});

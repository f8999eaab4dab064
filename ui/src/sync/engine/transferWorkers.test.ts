// @vitest-environment node
// (jsdom's Blob has no stream(), which the bundle's gzip streams need.)
// The transfer worker pools of a run (uploads, downloads, the drive's clearing) and the retries
// they share, against a drive in memory that fails on cue, with sleep and random injected.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SyncRecordDto } from "../../ipc/bindings";
import { setCaptureException } from "../../shell";
import type { DriveChange, DriveClient, DriveFile } from "../drive/driveClient";
import { SyncHttpError } from "../drive/errors";
import { decryptBlob, encryptBlob, openBlob, sha256Hex } from "../formats/e2ee";
import { buildMetadataBundle, encodeMetadataBundle, metadataBundlePath } from "../formats/metadataBundle";
import { reportSyncFailure } from "../run/errorClasses";
import { SyncRunControl } from "../run/runRegistry";
import { readLocalFile, writeLocalFiles } from "./localFiles";
import { retryDelayMs, withSyncRetry } from "./retry";
import { CheckpointWriteError, SyncInterruptedError } from "./runErrors";
import { pushLocalChanges, type PushSources } from "./push";
import { clearDrive } from "./transferWorkers";
import { downloadChanges, isSafePulledPath, type PulledFileRecord, type SyncDownloadDeps, UnusableObjectError } from "./download";
import { uploadItems, type SyncUploadItem } from "./upload";

const key = await crypto.subtle.importKey("raw", new Uint8Array(32).fill(7), "AES-GCM", false, ["encrypt", "decrypt"]);
const otherKey = await crypto.subtle.importKey("raw", new Uint8Array(32).fill(8), "AES-GCM", false, ["encrypt", "decrypt"]);
const encode = (text: string) => new TextEncoder().encode(text);
/** `text` sealed as the drive holds it under `name`. */
const sealAs = (name: string, text: string) => encryptBlob(key, encode(text), name);
const http = (status: number, reason: string | null = null, retryAfter: number | null = null) =>
  new SyncHttpError("Drive upload (create)", status, reason, retryAfter);

/** A drive in memory; `failures` answers each upload of a name with the listed errors first. */
class MemoryDrive implements Partial<DriveClient> {
  files = new Map<string, { name: string; bytes: Uint8Array }>();
  failures = new Map<string, unknown[]>();
  uploads: string[] = [];
  /** Each upload as asked: the name, the id given, and whether the name was said to be absent. */
  asked: [string, string | undefined, boolean][] = [];
  private next = 1;
  put(name: string, bytes: Uint8Array): string {
    const id = `id${this.next++}`;
    this.files.set(id, { name, bytes });
    return id;
  }
  async uploadBlob(_token: string, name: string, bytes: Uint8Array, knownId?: string, options: { absent?: boolean } = {}): Promise<string> {
    this.uploads.push(name);
    this.asked.push([name, knownId, options.absent === true]);
    const failure = this.failures.get(name)?.shift();
    if (failure) throw failure;
    if (knownId && this.files.has(knownId)) {
      this.files.set(knownId, { name, bytes });
      return knownId;
    }
    return this.put(name, bytes);
  }
  async downloadBlob(_token: string, id: string) {
    const failure = this.failures.get(id)?.shift();
    if (failure) throw failure;
    return new Uint8Array(this.files.get(id)!.bytes);
  }
  async listAllFiles(): Promise<DriveFile[]> {
    return [...this.files].map(([id, file]) => ({ id, name: file.name }));
  }
  async deleteFile(_token: string, id: string) {
    this.files.delete(id);
  }
  client(): DriveClient {
    return this as unknown as DriveClient;
  }
}

function checkpointStore(failPut = false) {
  const records = new Map<string, SyncRecordDto>();
  return {
    records,
    get: (path: string) => records.get(path),
    put: async (record: SyncRecordDto) => {
      if (failPut) throw new Error("database error: disk I/O error");
      records.set(record.path, record);
    },
  };
}

function fileItem(path: string, text: string, mtimeSecs: number | null = 100): SyncUploadItem {
  const bytes = encode(text);
  return { path, kind: "file", sizeBytes: bytes.length, mtimeSecs, load: async () => bytes };
}

function uploadSetup(options: { failPut?: boolean } = {}) {
  const drive = new MemoryDrive();
  const checkpoints = checkpointStore(options.failPut);
  const sleeps: number[] = [];
  const deps = {
    client: drive.client(),
    getToken: async () => "token",
    encrypt: (bytes: Uint8Array, name: string) => encryptBlob(key, bytes, name),
    checkpoints,
    sleep: async (ms: number) => void sleeps.push(ms),
    random: () => 0.5,
  };
  return { drive, checkpoints, sleeps, deps, control: new SyncRunControl() };
}

afterEach(() => {
  setCaptureException(null);
  vi.restoreAllMocks();
});

describe("retries", () => {
  it.each([
    ["Retry-After 120 waits the 60 s cap", http(429, null, 120), 0, 0, 60_000],
    ["Retry-After 0 goes again at once", http(503, null, 0), 3, 0, 0],
    ["a 503 without it waits 0.5 s at the least", http(503), 0, 0, 500],
    ["and 1 s at the most", http(503), 0, 1, 1000],
    ["the fifth try waits 8 to 16 s", http(503), 4, 0.5, 12_000],
    ["never above the cap", http(503), 9, 1, 60_000],
  ])("%s", (_name, error, attempt, random, expected) => {
    expect(retryDelayMs(attempt, error, { baseDelayMs: 1000, maxDelayMs: 60_000, random: () => random })).toBe(expected);
  });

  it("tries a retryable failure six times and a fatal one once", async () => {
    for (const [error, tries] of [
      [http(503), 6],
      [http(404), 1],
    ] as const) {
      let calls = 0;
      const waits: number[] = [];
      const failing = withSyncRetry(
        async () => {
          calls += 1;
          throw error;
        },
        { maxRetries: 5, baseDelayMs: 1000, maxDelayMs: 60_000, sleep: async (ms) => void waits.push(ms), random: () => 0 },
      );
      await expect(failing).rejects.toBe(error);
      expect(calls).toBe(tries);
      expect(waits).toEqual([500, 1000, 2000, 4000, 8000].slice(0, tries - 1));
    }
  });
});

describe("uploading items", () => {
  it("completes an empty list at once with 100 percent", async () => {
    const { deps, control } = uploadSetup();
    const progress: number[] = [];
    const outcome = await uploadItems([], deps, control, (p) => progress.push(p.percent));
    expect(outcome).toMatchObject({ outcome: "completed", uploadedFiles: 0, notStarted: 0 });
    expect(progress.at(-1)).toBe(100);
  });

  it("uploads sealed bytes, checkpoints each item, and skips an unchanged file whose time moved", async () => {
    const { drive, checkpoints, deps, control } = uploadSetup();
    const first = await uploadItems([fileItem("images/a/a.png", "aaa"), fileItem("images/b/b.png", "bbbb")], deps, control, () => {});
    expect(first).toMatchObject({ outcome: "completed", uploadedFiles: 2, uploadedBytes: 3 + 28 + 4 + 28 });
    const stored = [...drive.files.values()].find((file) => file.name === "images/a/a.png")!;
    expect(new TextDecoder().decode(await decryptBlob(key, stored.bytes, stored.name))).toBe("aaa");
    expect(checkpoints.records.get("images/a/a.png")).toEqual({
      path: "images/a/a.png",
      sizeBytes: 3,
      contentSha256: await sha256Hex(encode("aaa")),
      localMtimeSecs: 100,
      remoteId: expect.any(String),
    });

    drive.uploads = [];
    const again = await uploadItems([fileItem("images/a/a.png", "aaa", 250)], deps, control, () => {});
    expect(again).toMatchObject({ outcome: "completed", uploadedFiles: 0, skippedFiles: 1 });
    expect(drive.uploads).toEqual([]);
    expect(checkpoints.records.get("images/a/a.png")?.localMtimeSecs).toBe(250);
  });

  it.each([
    ["a listing: a new name is created without a lookup, a listed one updated by id", "ok"],
    ["a listing that fails: every create looks its name up", "fails"],
  ])("%s", async (_name, listing) => {
    const { drive, deps, control } = uploadSetup();
    const listedId = drive.put("images/b.png", encode("old"));
    drive.failures.set("images/a.png", [new TypeError("connection reset")]);
    const listRemote = async () => {
      if (listing === "fails") throw http(500);
      return new Map((await drive.listAllFiles()).map((file) => [file.name, file.id]));
    };
    const items = [fileItem("images/a.png", "a"), fileItem("images/b.png", "b")];
    expect(await uploadItems(items, { ...deps, listRemote }, control, () => {}, { concurrency: 1 })).toMatchObject({
      outcome: "completed",
    });
    expect(drive.asked).toEqual(
      listing === "ok"
        ? [
            ["images/a.png", undefined, true],
            ["images/a.png", undefined, false],
            ["images/b.png", listedId, false],
          ]
        : [
            ["images/a.png", undefined, false],
            ["images/a.png", undefined, false],
            ["images/b.png", undefined, false],
          ],
    );
  });

  it.each([
    {
      name: "three items failing six times stop the batch; the rest never start",
      failures: { "images/0.png": 6, "images/1.png": 6, "images/2.png": 6 },
      error: http(503),
      expected: { outcome: "failed", uploadedFiles: 0, notStarted: 5, fatalClass: "transient", failures: 3 },
    },
    {
      name: "a full drive stops at once",
      failures: { "images/0.png": 1 },
      error: http(403, "storageQuotaExceeded"),
      expected: { outcome: "failed", uploadedFiles: 0, fatalClass: "quota_exceeded", failures: 1 },
    },
    {
      name: "another 403 fails its item alone",
      failures: { "images/3.png": 1 },
      error: http(403, "forbidden"),
      expected: { outcome: "failed", uploadedFiles: 7, notStarted: 0, fatalClass: null, failures: 1 },
    },
  ])("$name", async ({ failures, error, expected }) => {
    const { drive, deps, control } = uploadSetup();
    for (const [name, times] of Object.entries(failures)) drive.failures.set(name, Array(times).fill(error));
    const items = Array.from({ length: 8 }, (_, i) => fileItem(`images/${i}.png`, `image ${i}`));
    const outcome = await uploadItems(items, { ...deps }, control, () => {}, { concurrency: 1 });
    expect(outcome.outcome).toBe(expected.outcome);
    expect(outcome.uploadedFiles).toBe(expected.uploadedFiles);
    if (expected.notStarted !== undefined) expect(outcome.notStarted).toBe(expected.notStarted);
    expect(outcome.fatal?.errorClass ?? null).toBe(expected.fatalClass);
    expect(outcome.failures).toHaveLength(expected.failures);
  });

  it("reads a few small items ahead of the uploads and a large one only when its turn comes", async () => {
    const { drive, deps, control } = uploadSetup();
    const events: string[] = [];
    const items = Array.from({ length: 10 }, (_, i) => {
      const item = fileItem(`images/${i}.png`, `image ${i}`);
      // Item 5 says it is large: reading it early would hold its bytes for nothing.
      const sizeBytes = i === 5 ? 50 * 1024 * 1024 : item.sizeBytes;
      return { ...item, sizeBytes, load: () => (events.push(`read ${i}`), item.load()) };
    });
    const upload = drive.uploadBlob.bind(drive);
    drive.uploadBlob = async (...args) => (events.push(`send ${args[1].slice(7, -4)}`), upload(...args));
    const outcome = await uploadItems(items, deps, control, () => {}, { concurrency: 1 });
    expect(outcome).toMatchObject({ outcome: "completed", uploadedFiles: 10 });
    for (const [at, event] of events.entries()) {
      if (!event.startsWith("send")) continue;
      const sent = events.slice(0, at).filter((e) => e.startsWith("send")).length + 1;
      const read = events.slice(0, at).filter((e) => e.startsWith("read")).length;
      // One slot reads at most two items beyond the one it sends.
      expect(read - sent, events.slice(0, at + 1).join(", ")).toBeLessThanOrEqual(2);
    }
    expect(events.indexOf("read 5")).toBeGreaterThan(events.indexOf("send 4"));
    expect(events.filter((e) => e.startsWith("read"))).toHaveLength(10);
  });

  it.each([
    ["saves the checkpoints of uploads that finish together in one write", false],
    ["stops the batch when such a write fails, counting none of its items", true],
  ])("%s", async (_name, failing) => {
    const { drive, checkpoints, deps, control } = uploadSetup();
    const writes: string[][] = [];
    const putMany = async (records: SyncRecordDto[]) => {
      // A write that is still on its way lets later uploads finish meanwhile.
      await new Promise((done) => setTimeout(done, 5));
      writes.push(records.map((record) => record.path));
      if (failing) throw new Error("database error: disk I/O error");
      for (const record of records) checkpoints.records.set(record.path, record);
    };
    const items = Array.from({ length: 40 }, (_, i) => fileItem(`images/${i}.png`, `image ${i}`));
    const outcome = await uploadItems(items, { ...deps, checkpoints: { ...checkpoints, putMany } }, control, () => {});
    const written = writes.flat();
    if (!failing) {
      expect(outcome).toMatchObject({ outcome: "completed", uploadedFiles: 40 });
      expect(written.sort()).toEqual(items.map((item) => item.path).sort());
      expect(writes.length).toBeLessThan(40);
      expect(Math.max(...writes.map((write) => write.length))).toBeLessThanOrEqual(32);
    } else {
      expect(outcome).toMatchObject({ outcome: "failed", uploadedFiles: 0 });
      expect(outcome.fatal?.error).toBeInstanceOf(CheckpointWriteError);
      expect(checkpoints.records.size).toBe(0);
      // Uploads already sent when the write failed have their checkpoint tried and counted as failed; none starts after.
      expect(outcome.failures.map((failure) => failure.path).sort()).toEqual([...new Set(drive.uploads)].sort());
      expect(outcome.notStarted).toBe(40 - drive.uploads.length);
    }
    // Never a checkpoint for a file that did not go up.
    expect(written.every((path) => drive.uploads.includes(path))).toBe(true);
  });

  it("stops everything when a checkpoint cannot be saved", async () => {
    const { drive, deps, control } = uploadSetup({ failPut: true });
    const items = Array.from({ length: 6 }, (_, i) => fileItem(`images/${i}.png`, `image ${i}`));
    const outcome = await uploadItems(items, deps, control, () => {}, { concurrency: 1 });
    expect(outcome.outcome).toBe("failed");
    expect(outcome.fatal?.error).toBeInstanceOf(CheckpointWriteError);
    expect((outcome.fatal?.error as Error).message).toBe("could not save a sync checkpoint");
    expect(drive.uploads).toEqual(["images/0.png"]);
    expect(outcome.notStarted).toBe(5);
  });

  it("a push stopped by a full drive is interrupted with its class and is not reported", async () => {
    const { drive, deps, control } = uploadSetup();
    drive.failures.set("images/1.png", [http(403, "storageQuotaExceeded")]);
    const states: string[] = [];
    const sources: PushSources = {
      listDirtyRows: async () => [],
      listPendingFiles: async () => [0, 1, 2].map((i) => ({ path: `images/${i}.png`, sizeBytes: 7, mtimeSecs: 1 })),
      readFile: async (path) => encode(path.slice(7, 14)),
      deviceId: async () => "device-a",
    };
    const push = pushLocalChanges(
      "",
      {
        uploads: deps,
        sources,
        performance: { load: async () => null, save: async () => {} },
        runState: { write: async (text) => void states.push(text), clear: async () => void states.push("cleared") },
      },
      control,
      () => {},
      { concurrency: 1 },
    );
    const error = (await push.catch((e: unknown) => e)) as SyncInterruptedError;
    expect(error).toBeInstanceOf(SyncInterruptedError);
    expect(error).toMatchObject({ errorClass: "quota_exceeded", remainingFiles: 2, doneFiles: 1, totalFiles: 3 });
    expect(error.message).toBe("Sync stopped with 2 of 3 files left: Drive upload (create) failed: 403");
    expect(JSON.parse(states.at(-1)!)).toMatchObject({ status: "interrupted", remainingFiles: 2, errorClass: "quota_exceeded" });
    const reported: unknown[] = [];
    setCaptureException((e) => void reported.push(e));
    expect(reportSyncFailure(error, "sync.run", "google_drive", { mode: "sync" })).toBe(false);
    expect(reported).toEqual([]);
  });
});

describe("downloading changes", () => {
  beforeEach(() => void vi.spyOn(console, "debug").mockImplementation(() => {}));
  const flipped = (sealed: Uint8Array, index: number) => sealed.map((b, i) => (i === index ? b ^ 1 : b));
  const bundleBytes = (deviceId: string) =>
    encodeMetadataBundle(buildMetadataBundle(deviceId, { personas: [{ id: "p" }] }, "2024-01-01 00:00:00"));
  async function sealedBundle(deviceId: string) {
    const encoded = await encodeMetadataBundle(buildMetadataBundle(deviceId, { personas: [{ id: "p" }] }, "2024-01-01 00:00:00"));
    return encryptBlob(key, encoded, metadataBundlePath(deviceId));
  }

  function downloadSetup(drive: MemoryDrive) {
    const order: string[] = [];
    const unreadable: string[] = [];
    const deps: SyncDownloadDeps = {
      client: drive.client(),
      getToken: async () => "token",
      decrypt: (sealed, name) => openBlob(key, sealed, name),
      applyBundle: async (bundle) => (order.push(`bundle ${bundle.deviceId}`), 1),
      applyRow: async (table) => void order.push(`row ${table}`),
      writeFile: async () => {},
      recordRow: async () => {},
      recordFile: async ({ path }) => void order.push(`file ${path}`),
      isRecorded: () => false,
      isUnchanged: async () => false,
      onUnreadable: (path) => void unreadable.push(path),
      sleep: async () => {},
    };
    return { order, unreadable, deps };
  }

  const listed = (drive: MemoryDrive): DriveChange[] =>
    [...drive.files].map(([id, file]) => ({ fileId: id, removed: false, file: { id, name: file.name } }));

  it("applies bundles, then single rows, then checkpoints images; a name twice once; unsafe and foreign names never", async () => {
    const drive = new MemoryDrive();
    drive.put("images/a/a.png", await sealAs("images/a/a.png", "png"));
    drive.put("prompt_chunks/c1.json.enc", await sealAs("prompt_chunks/c1.json.enc", "{}"));
    drive.put("personas/p1.json.enc", await sealAs("personas/p1.json.enc", "{}"));
    drive.put(metadataBundlePath("device-b"), await sealedBundle("device-b"));
    drive.put(metadataBundlePath("device-a"), await sealedBundle("device-a"));
    drive.put("images/a/a.png", await sealAs("images/a/a.png", "second copy"));
    drive.put("images/../x", await sealAs("images/../x", "escape"));
    drive.put("images/con.png", await sealAs("images/con.png", "device name"));
    drive.put("sync_manifest.json.enc", await sealAs("sync_manifest.json.enc", "{}"));
    drive.put("_e2ee_salt", new Uint8Array(16));
    const { order, deps } = downloadSetup(drive);
    const counts = await downloadChanges(listed(drive), deps, new SyncRunControl(), () => {}, { concurrency: 1, skipBundleOf: "device-a" });
    expect(order).toEqual(["bundle device-b", "row personas", "row prompt_chunks", "file images/a/a.png"]);
    expect(counts).toEqual({ rows: 3, files: 1, skipped: 0, unreadable: 0, unreadableNames: [], keptNames: [] });
    expect(["images/../x", "images/con.png", "images/a/b.", "images/aux.tar.gz", "images//a"].map(isSafePulledPath)).toEqual([
      false,
      false,
      false,
      false,
      false,
    ]);
    expect(isSafePulledPath("images/0b1c/0b1c.webp")).toBe(true);
  });

  it.each(["images/../x", "images/con.png", "/etc/passwd", ""])("refuses to write or read the unsafe path %j", async (path) => {
    await expect(
      writeLocalFiles([
        { path: "images/a/a.png", bytes: encode("x") },
        { path, bytes: encode("x") },
      ]),
    ).rejects.toThrow(`Refusing to write an unsafe path: ${path}`);
    await expect(readLocalFile(path)).rejects.toThrow(`Refusing to read an unsafe path: ${path}`);
  });

  it.each([
    ["one flipped byte", async () => flipped(await sealedBundle("device-b"), 40)],
    ["cut short", async () => (await sealedBundle("device-b")).subarray(0, 60)],
    ["sealed under another key", async () => encryptBlob(otherKey, await bundleBytes("device-b"), metadataBundlePath("device-b"))],
    ["sealed for another name", async () => encryptBlob(key, await bundleBytes("device-b"), "images/b/b.png")],
    ["no bundle inside", async () => sealAs(metadataBundlePath("device-b"), "not json")],
    ["refused by the back end", async () => sealedBundle("device-b")],
  ])("library data %s stops the pull: none of it applied, no file checkpointed, and it is named", async (label, sealed) => {
    const drive = new MemoryDrive();
    drive.put(metadataBundlePath("device-b"), await sealed());
    for (const name of ["images/a/a.png", "images/b/b.png", "images/c/c.png"]) drive.put(name, await sealAs(name, name));
    const { order, unreadable, deps } = downloadSetup(drive);
    if (label === "refused by the back end") {
      deps.applyBundle = async () => {
        throw new UnusableObjectError(new Error("invalid input: lone surrogate"));
      };
    }
    const written: string[] = [];
    deps.writeFile = async (path) => void written.push(path);
    const outcome = await downloadChanges(listed(drive), deps, new SyncRunControl(), () => {}, { concurrency: 1 }).catch(
      (error: unknown) => error,
    );
    expect(outcome).toMatchObject({
      name: "SyncPullError",
      errorClass: "fatal",
      unreadableBundle: metadataBundlePath("device-b"),
      message: expect.stringContaining(`The library data on the drive (${metadataBundlePath("device-b")}) could not be read`),
    });
    // Files already on their way may be written; none is checkpointed, so the next pull takes them again.
    expect(order).toEqual([]);
    expect(unreadable).toEqual([]);
  });

  it("skips what it cannot take of an image file or a single row, names it, and takes the rest", async () => {
    const drive = new MemoryDrive();
    drive.put(metadataBundlePath("device-c"), await sealedBundle("device-c"));
    drive.put("images/a/a.png", await sealAs("images/a/a.png", "a"));
    drive.put("images/b/b.png", flipped(await sealAs("images/b/b.png", "b"), 20));
    // Another image's bytes, moved under this name.
    drive.put("images/c/c.png", await sealAs("images/a/a.png", "a"));
    drive.put("images/d", await sealAs("images/d", "d"));
    drive.put("personas/p1.json.enc", await sealAs("personas/p1.json.enc", "{}"));
    drive.put("prompt_chunks/c1.json.enc", await sealAs("prompt_chunks/c1.json.enc", "{}"));
    const { order, unreadable, deps } = downloadSetup(drive);
    deps.applyRow = async (table) => {
      if (table === "prompt_chunks") throw new UnusableObjectError(new Error("database error: FOREIGN KEY constraint failed"));
      order.push(`row ${table}`);
    };
    deps.writeFile = async (path) => {
      if (path === "images/d") throw new UnusableObjectError(new Error("images/d: io error: Is a directory (os error 21)"));
    };
    const counts = await downloadChanges(listed(drive), deps, new SyncRunControl(), () => {}, { concurrency: 1 });
    expect(order).toEqual(["bundle device-c", "row personas", "file images/a/a.png"]);
    const skipped = ["images/b/b.png", "images/c/c.png", "images/d", "prompt_chunks/c1.json.enc"];
    expect([...unreadable].sort()).toEqual(skipped);
    expect({ ...counts, unreadableNames: [...counts.unreadableNames].sort() }).toEqual({
      rows: 2,
      files: 1,
      skipped: 0,
      unreadable: 4,
      unreadableNames: skipped,
      keptNames: [],
    });
  });

  it("skips a file or a bundle deleted between the listing and its download", async () => {
    const drive = new MemoryDrive();
    const bundle = drive.put(metadataBundlePath("device-b"), await sealedBundle("device-b"));
    const gone = drive.put("images/gone/gone.png", await sealAs("images/gone/gone.png", "x"));
    drive.put("images/a/a.png", await sealAs("images/a/a.png", "a"));
    const changes = listed(drive);
    for (const id of [bundle, gone]) drive.failures.set(id, [new SyncHttpError("Drive download", 404, "notFound", null)]);
    const { order, unreadable, deps } = downloadSetup(drive);
    expect(await downloadChanges(changes, deps, new SyncRunControl(), () => {}, { concurrency: 1 })).toEqual({
      rows: 0,
      files: 1,
      skipped: 2,
      unreadable: 0,
      unreadableNames: [],
      keptNames: [],
    });
    expect(order).toEqual(["file images/a/a.png"]);
    expect(unreadable).toEqual([]);
  });

  it("downloads the next files while earlier ones are still being written, and counts a file once it is recorded", async () => {
    const drive = new MemoryDrive();
    for (const name of ["a", "b", "c", "d"]) drive.put(`images/${name}/${name}.png`, await sealAs(`images/${name}/${name}.png`, name));
    const { deps } = downloadSetup(drive);
    const events: string[] = [];
    const writes: (() => void)[] = [];
    deps.client.downloadBlob = async (token, id) => (
      events.push(`download ${drive.files.get(id)!.name}`),
      MemoryDrive.prototype.downloadBlob.call(drive, token, id)
    );
    deps.writeFile = (path) => new Promise<void>((written) => writes.push(() => (events.push(`written ${path}`), written())));
    deps.recordFile = async ({ path }) => void events.push(`recorded ${path}`);
    const progress: number[] = [];
    const pull = downloadChanges(listed(drive), deps, new SyncRunControl(), (p) => progress.push(p.doneItems), { concurrency: 1 });
    await vi.waitFor(() => expect(writes).toHaveLength(4));
    // One slot: every download went ahead while no write had ended, and nothing counts yet.
    expect(events).toEqual(["a", "b", "c", "d"].map((name) => `download images/${name}/${name}.png`));
    expect(progress).toEqual([0]);
    for (const write of writes) write();
    expect(await pull).toEqual({ rows: 0, files: 4, skipped: 0, unreadable: 0, unreadableNames: [], keptNames: [] });
    // Each file is recorded after its own write.
    for (const name of ["a", "b", "c", "d"]) {
      const path = `images/${name}/${name}.png`;
      expect(events.indexOf(`written ${path}`)).toBeGreaterThan(3);
      expect(events.indexOf(`recorded ${path}`)).toBeGreaterThan(events.indexOf(`written ${path}`));
    }
    expect(progress).toEqual([0, 1, 2, 3, 4]);
  });

  it("a write that fails stops the pull after the files already begun, and an unreadable file is skipped", async () => {
    const drive = new MemoryDrive();
    drive.put("images/a/a.png", await sealAs("images/a/a.png", "a"));
    const damaged = await sealAs("images/b/b.png", "b");
    damaged[20] ^= 1;
    drive.put("images/b/b.png", damaged);
    drive.put("images/c/c.png", await sealAs("images/c/c.png", "c"));
    for (let i = 0; i < 20; i++) drive.put(`images/z${i}/z.png`, await sealAs(`images/z${i}/z.png`, "z"));
    const { deps, unreadable } = downloadSetup(drive);
    const recorded: string[] = [];
    deps.writeFile = async (path) => {
      if (path === "images/c/c.png") throw "disk full";
    };
    deps.recordFile = async ({ path }) => void recorded.push(path);
    const failure = await downloadChanges(listed(drive), deps, new SyncRunControl(), () => {}, { concurrency: 1 }).catch(
      (error: unknown) => error,
    );
    expect(failure).toMatchObject({
      name: "SyncPullError",
      message: expect.stringMatching(/^Download stopped after \d+ of 23: disk full$/),
    });
    expect(unreadable).toEqual(["images/b/b.png"]);
    // The files downloaded while the failing write ran may end; none after them begins.
    expect(recorded[0]).toBe("images/a/a.png");
    expect(recorded).not.toContain("images/c/c.png");
    expect(recorded.length).toBeLessThan(12);
  });

  it.each([
    ["applied", null],
    ["refused", "database error: disk full"],
  ])("takes the images only once the bundle is %s", async (_, applyError) => {
    const drive = new MemoryDrive();
    drive.put(metadataBundlePath("device-b"), await sealedBundle("device-b"));
    // More files than a slot keeps waiting to be written.
    const names = Array.from({ length: 12 }, (__, i) => `images/f${i}/f${i}.png`);
    for (const name of names) drive.put(name, await sealAs(name, name));
    // Each download and write as it happens, marked when it came before the bundle's answer.
    let answered = false;
    const seen = (name: string) => (answered ? name : `${name} before the bundle's answer`);
    const downloaded: string[] = [];
    const download = drive.downloadBlob.bind(drive);
    drive.downloadBlob = (token, id) => (downloaded.push(seen(drive.files.get(id)!.name)), download(token, id));
    const { deps } = downloadSetup(drive);
    const written: string[] = [];
    const recorded: PulledFileRecord[] = [];
    let finishApply: (() => void) | null = null;
    deps.applyBundle = () =>
      new Promise<number>(
        (applied, refused) =>
          (finishApply = () => {
            answered = true;
            if (applyError === null) applied(1);
            else refused(applyError);
          }),
      );
    deps.writeFile = async (path) => void written.push(seen(path));
    deps.recordFile = async (file) => void recorded.push(file);
    const pull = downloadChanges(listed(drive), deps, new SyncRunControl(), () => {}, { concurrency: 1 }).catch((error: unknown) => error);
    await vi.waitFor(() => expect(finishApply).not.toBeNull());
    finishApply!();
    const outcome = await pull;
    const bundle = `${metadataBundlePath("device-b")} before the bundle's answer`;
    if (applyError === null) {
      expect(downloaded.sort()).toEqual([bundle, ...names].sort());
      expect(written.sort()).toEqual([...names].sort());
      expect(outcome).toEqual({ rows: 1, files: 12, skipped: 0, unreadable: 0, unreadableNames: [], keptNames: [] });
      expect(recorded.map((file) => file.path).sort()).toEqual([...names].sort());
      expect(recorded[0]).toEqual({
        path: recorded[0]!.path,
        sizeBytes: recorded[0]!.path.length,
        contentSha256: await sha256Hex(encode(recorded[0]!.path)),
        remoteId: expect.any(String),
      });
    } else {
      expect(outcome).toMatchObject({ name: "SyncPullError", message: `Download stopped after 0 of 13: ${applyError}` });
      expect(recorded).toEqual([]);
      expect(written).toEqual([]);
      expect(downloaded).toEqual([bundle]);
    }
  });

  it("refuses a bundle stored under one device's name that names another device", async () => {
    const drive = new MemoryDrive();
    const encoded = await encodeMetadataBundle(buildMetadataBundle("device-c", { personas: [{ id: "p" }] }, "2024-01-01 00:00:00"));
    drive.put(metadataBundlePath("device-b"), await encryptBlob(key, encoded, metadataBundlePath("device-b")));
    const { order, deps } = downloadSetup(drive);
    await expect(downloadChanges(listed(drive), deps, new SyncRunControl(), () => {})).rejects.toMatchObject({
      name: "SyncPullError",
      unreadableBundle: metadataBundlePath("device-b"),
      message: expect.stringContaining("it names device device-c, not the device its name belongs to"),
    });
    expect(order).toEqual([]);
  });

  it("a failing command still stops the pull", async () => {
    const drive = new MemoryDrive();
    drive.put(metadataBundlePath("device-b"), await sealedBundle("device-b"));
    drive.put("images/a.png", await sealAs("images/a.png", "png"));
    const { order, deps } = downloadSetup(drive);
    deps.applyBundle = async () => {
      throw "database error: disk full";
    };
    await expect(downloadChanges(listed(drive), deps, new SyncRunControl(), () => {})).rejects.toMatchObject({
      name: "SyncPullError",
      errorClass: "fatal",
      message: "Download stopped after 0 of 2: database error: disk full",
    });
    expect(order).toEqual([]);
  });
});

describe("clearing the drive", () => {
  it("deletes everything but the salt", async () => {
    const drive = new MemoryDrive();
    drive.put("_e2ee_salt", new Uint8Array(16));
    for (const name of ["sync_manifest.json.enc", "images/a.png", metadataBundlePath("d")]) drive.put(name, new Uint8Array(30));
    const progress: number[] = [];
    const deleted = await clearDrive({ client: drive.client(), getToken: async () => "t" }, new SyncRunControl(), (p) =>
      progress.push(p.doneItems),
    );
    expect(deleted).toBe(3);
    expect([...drive.files.values()].map((file) => file.name)).toEqual(["_e2ee_salt"]);
    expect(progress).toEqual([0, 1, 2, 3]);
  });
});

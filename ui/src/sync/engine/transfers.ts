// The three worker pools of a run: uploading items, downloading what a pull found, and emptying
// the drive for a force push. Each keeps at most `concurrency` transfers in flight, retries what
// may pass on a second try, and stops the batch at the first failure that will not.
import type { SyncRecordDto } from "../../ipc/bindings";
import type { DriveChange, DriveClient } from "../drive/driveClient";
import { ENCRYPTION_OVERHEAD_BYTES, sha256Hex } from "../formats/e2ee";
import {
  bundleDeviceId,
  LEGACY_ROW_TABLES,
  parseMetadataBundle,
  SYNC_SALT_NAME,
  SYNCED_TABLES,
  type MetadataBundle,
} from "../formats/metadataBundle";
import { classifySyncError, isRetryableSyncClass, type SyncErrorClass } from "../run/errorClasses";
import { isUnanswered } from "./duplicateNames";
import { CheckpointWriteError, DriveClearError, messageOf, SyncAbortedError, SyncPullError, UnreadableBundleError } from "./runErrors";
import { DEFAULT_RETRY, withSyncRetry, type RetryTiming } from "./retry";
import { writeBatcher, type WriteBatcher } from "./writeBatches";

/** What a run's workers need of its control: the gate, the stop, and a sleep that a stop cuts short. */
export interface TransferControl {
  isPaused(): boolean;
  isAborted(): boolean;
  gate(): Promise<"go" | "aborted">;
  sleep(ms: number): Promise<void>;
  onChange(listener: () => void): () => void;
}

export type Bytes = Uint8Array<ArrayBuffer>;

export interface SyncUploadItem {
  path: string;
  kind: "row" | "file";
  sizeBytes: number;
  mtimeSecs: number | null;
  load: () => Promise<Uint8Array>;
}

export interface SyncTransferProgress {
  totalItems: number;
  doneItems: number;
}

export interface SyncUploadProgress {
  state: "running" | "pausing" | "paused" | "finished" | "failed";
  totalFiles: number;
  doneFiles: number;
  uploadedFiles: number;
  skippedFiles: number;
  failedFiles: number;
  totalBytes: number;
  doneBytes: number;
  percent: number;
  notice: { kind: "waiting"; seconds: number; errorClass: SyncErrorClass } | null;
}

export interface SyncItemFailure {
  path: string;
  error: unknown;
  errorClass: SyncErrorClass;
}

export interface SyncUploadOutcome {
  outcome: "completed" | "failed" | "aborted";
  uploadedFiles: number;
  skippedFiles: number;
  failures: SyncItemFailure[];
  fatal: SyncItemFailure | null;
  notStarted: number;
  uploadedBytes: number;
  samples: { bytes: number; seconds: number }[];
  activeSeconds: number;
}

export interface SyncCheckpoints {
  get(path: string): SyncRecordDto | undefined;
  put(record: SyncRecordDto): Promise<void>;
  /** Several in one write that saves all or none; without it each is put alone. */
  putMany?(records: SyncRecordDto[]): Promise<void>;
}

interface Timing {
  sleep?: (ms: number) => Promise<void>;
  random?: () => number;
}

export interface SyncUploadDeps extends Timing {
  client: DriveClient;
  getToken: () => Promise<string>;
  /** Seals the bytes for the remote name they go up under. */
  encrypt: (bytes: Uint8Array, name: string) => Promise<Uint8Array>;
  checkpoints: SyncCheckpoints;
  now?: () => number;
  /**
   * The drive's names and ids as a listing shows them, asked once when an item has no remote id:
   * a name it lacks is created without a lookup first (the lookup stays for every retry, which
   * finds a create whose answer was lost).
   */
  listRemote?: () => Promise<Map<string, string>>;
  /** An upload attempt went out and got no answer (stopped, or cut off): the drive may still store a create it sent. */
  onUnanswered?: (path: string) => void;
}

export interface UploadOptions extends RetryTiming {
  concurrency: number;
  maxConsecutiveFailures: number;
}

export const DEFAULT_UPLOAD_OPTIONS: UploadOptions = { concurrency: 3, ...DEFAULT_RETRY, maxConsecutiveFailures: 3 };

export interface DownloadOptions extends RetryTiming {
  concurrency: number;
  skipRecorded: boolean;
  skipUnchanged: boolean;
  skipBundleOf: string | null;
}

export const DEFAULT_DOWNLOAD_OPTIONS: DownloadOptions = {
  concurrency: 3,
  ...DEFAULT_RETRY,
  skipRecorded: false,
  skipUnchanged: false,
  skipBundleOf: null,
};

/** Items read and sealed ahead of the uploads, per upload slot. */
const READ_AHEAD_PER_SLOT = 2;
/** Larger items are read only when their upload begins. */
const READ_AHEAD_MAX_ITEM_BYTES = 4 * 1024 * 1024;

interface PreparedItem {
  size: number;
  contentSha256: string;
  checkpoint: SyncRecordDto | undefined;
  /** Null when the drive already holds these bytes. */
  sealed: Uint8Array | null;
}

/** Checkpoints saved in one write at most, and how long the first of a write waits for others. */
const CHECKPOINT_BATCH = 32;
const CHECKPOINT_BATCH_WAIT_MS = 100;

/** Saves checkpoints; `add` resolves once the record is saved and rejects with a CheckpointWriteError. */
interface CheckpointWriter extends WriteBatcher<SyncRecordDto> {
  /** Writes one upload slot may have waiting. */
  perSlot: number;
}

/**
 * The checkpoints of uploads that finish close together, saved in one write each: one write in
 * flight, the next holding what finished meanwhile. A record is saved only after its upload, so a
 * crash leaves fewer checkpoints, never one for a file that is not on the drive.
 */
function checkpointWriter(store: SyncCheckpoints): CheckpointWriter {
  const saving =
    <T>(save: (value: T) => Promise<void>) =>
    async (value: T) => {
      try {
        await save(value);
      } catch (error) {
        throw new CheckpointWriteError(error);
      }
    };
  if (!store.putMany) return { perSlot: 1, flush: () => {}, add: saving((record) => store.put(record)) };
  const putMany = store.putMany.bind(store);
  const batcher = writeBatcher<SyncRecordDto>(saving(putMany), {
    max: CHECKPOINT_BATCH,
    waitMs: CHECKPOINT_BATCH_WAIT_MS,
  });
  return { ...batcher, perSlot: CHECKPOINT_BATCH };
}

/** An upload that had not sent its first request when the batch stopped: it counts as not started. */
class Withdrawn extends Error {
  override name = "Withdrawn";
}

/** Starts min(concurrency, count) workers, at least one, that share one next-item index. */
async function runWorkers(concurrency: number, count: number, worker: () => Promise<void>): Promise<void> {
  const workers = Math.max(1, Math.min(concurrency, count));
  await Promise.all(Array.from({ length: workers }, () => worker()));
}

const errorClassOf = (error: unknown): SyncErrorClass => {
  const own = (error as { errorClass?: unknown } | null)?.errorClass;
  return typeof own === "string" ? (own as SyncErrorClass) : classifySyncError(error);
};

export async function uploadItems(
  items: readonly SyncUploadItem[],
  deps: SyncUploadDeps,
  control: TransferControl,
  onProgress: (progress: SyncUploadProgress) => void,
  options: Partial<UploadOptions> = {},
): Promise<SyncUploadOutcome> {
  const settings = { ...DEFAULT_UPLOAD_OPTIONS, ...options };
  const now = deps.now ?? (() => performance.now());
  const sleep = deps.sleep ?? ((ms: number) => control.sleep(ms));
  const totalBytes = items.reduce((sum, item) => sum + item.sizeBytes + ENCRYPTION_OVERHEAD_BYTES, 0);
  const startedAt = now();
  let next = 0;
  let uploadedFiles = 0;
  let skippedFiles = 0;
  let uploadedBytes = 0;
  let doneBytes = 0;
  let consecutive = 0;
  let inFlight = 0;
  let withdrawn = 0;
  let idleSince: number | null = null;
  let idleMs = 0;
  let notice: SyncUploadProgress["notice"] = null;
  let finalState: SyncUploadProgress["state"] | null = null;
  const failures: SyncItemFailure[] = [];
  const samples: { bytes: number; seconds: number }[] = [];
  let fatal: SyncItemFailure | null = null;

  // Time spent paused with nothing in flight is not upload time.
  const trackIdle = () => {
    const idle = control.isPaused() && !control.isAborted() && inFlight === 0;
    const at = now();
    if (idle && idleSince === null) idleSince = at;
    if (!idle && idleSince !== null) {
      idleMs += at - idleSince;
      idleSince = null;
    }
  };
  const send = () => {
    const done = uploadedFiles + skippedFiles;
    const percent = totalBytes > 0 ? Math.min(100, (doneBytes / totalBytes) * 100) : items.length > 0 ? (done / items.length) * 100 : 100;
    const state = finalState ?? (control.isPaused() && !control.isAborted() ? (inFlight > 0 ? "pausing" : "paused") : "running");
    onProgress({
      state,
      totalFiles: items.length,
      doneFiles: done,
      uploadedFiles,
      skippedFiles,
      failedFiles: failures.length,
      totalBytes,
      doneBytes,
      percent,
      notice,
    });
  };
  const unsubscribe = control.onChange(() => {
    trackIdle();
    send();
  });

  const checkpoints = checkpointWriter(deps.checkpoints);

  let remote: Promise<Map<string, string> | null> | null = null;
  const listed = async (path: string): Promise<{ id?: string; absent: boolean }> => {
    // Without a listing every create looks its name up first.
    remote ??= deps.listRemote ? deps.listRemote().catch(() => null) : Promise.resolve(null);
    const names = await remote;
    if (!names) return { absent: false };
    const id = names.get(path);
    return { id, absent: id === undefined };
  };

  // Reading and sealing run ahead of the uploads, a few small items at a time, so the slots
  // spend their turns on the drive. Large items are read only when their turn comes: three
  // large originals in flight hold their sealed copies and nothing more.
  const readAhead = settings.concurrency * READ_AHEAD_PER_SLOT;
  const ahead = new Map<number, Promise<PreparedItem>>();
  let aheadNext = 0;
  const prepare = async (item: SyncUploadItem): Promise<PreparedItem> => {
    const plain = await item.load();
    const contentSha256 = await sha256Hex(plain);
    const checkpoint = deps.checkpoints.get(item.path);
    // Already on the drive: only the checkpoint's size and time may need to catch up.
    const onDrive = checkpoint !== undefined && checkpoint.contentSha256 === contentSha256 && checkpoint.remoteId !== null;
    return { size: plain.length, contentSha256, checkpoint, sealed: onDrive ? null : await deps.encrypt(plain, item.path) };
  };
  const fillAhead = () => {
    aheadNext = Math.max(aheadNext, next);
    while (aheadNext < items.length && aheadNext < next + readAhead && !fatal && !control.isAborted() && !control.isPaused()) {
      const index = aheadNext++;
      const item = items[index]!;
      if (item.sizeBytes > READ_AHEAD_MAX_ITEM_BYTES) continue;
      const prepared = prepare(item);
      // A failure is the item's own, met when its turn comes; one never taken is dropped.
      prepared.catch(() => {});
      ahead.set(index, prepared);
    }
  };
  const take = (index: number): Promise<PreparedItem> => {
    const prepared = ahead.get(index) ?? prepare(items[index]!);
    ahead.delete(index);
    fillAhead();
    return prepared;
  };

  /** Sends the item's sealed bytes; answers the checkpoint that records them. */
  const upload = async (item: SyncUploadItem, prepared: PreparedItem, sealed: Uint8Array): Promise<SyncRecordDto> => {
    const { checkpoint } = prepared;
    const known = checkpoint?.remoteId ? { id: checkpoint.remoteId, absent: false } : await listed(item.path);
    let seconds = 0;
    let attempt = 0;
    let sent = false;
    const remoteId = await withSyncRetry(
      async () => {
        const token = await deps.getToken();
        // The batch may have stopped while this item was read or the token fetched.
        if (!sent && (fatal !== null || control.isAborted())) throw new Withdrawn();
        sent = true;
        notice = null;
        const begun = now();
        const absent = known.absent && attempt++ === 0;
        try {
          const id = await deps.client.uploadBlob(token, item.path, sealed, known.id, { absent });
          seconds = (now() - begun) / 1000;
          return id;
        } catch (error) {
          if (isUnanswered(error)) deps.onUnanswered?.(item.path);
          throw error;
        }
      },
      {
        ...settings,
        sleep,
        random: deps.random,
        shouldStop: () => fatal !== null || control.isAborted(),
        onRetry: ({ delayMs, errorClass }) => {
          notice = { kind: "waiting", seconds: Math.ceil(delayMs / 1000), errorClass };
          send();
        },
      },
    );
    samples.push({ bytes: sealed.length, seconds });
    return { path: item.path, sizeBytes: prepared.size, contentSha256: prepared.contentSha256, localMtimeSecs: item.mtimeSecs, remoteId };
  };

  const fail = (item: SyncUploadItem, error: unknown) => {
    const failure: SyncItemFailure = { path: item.path, error, errorClass: errorClassOf(error) };
    failures.push(failure);
    if (error instanceof CheckpointWriteError || failure.errorClass === "quota_exceeded" || failure.errorClass === "auth") {
      fatal ??= failure;
    } else if (isRetryableSyncClass(failure.errorClass)) {
      consecutive += 1;
      if (consecutive >= settings.maxConsecutiveFailures) fatal ??= failure;
    }
  };
  const finish = (item: SyncUploadItem) => {
    inFlight -= 1;
    doneBytes += item.sizeBytes + ENCRYPTION_OVERHEAD_BYTES;
    notice = null;
    trackIdle();
    send();
  };
  /** An item counts once its checkpoint is saved; a checkpoint that cannot be saved stops the batch. */
  const record = async (item: SyncUploadItem, checkpoint: SyncRecordDto | null, sentBytes: number | null) => {
    try {
      if (checkpoint) await checkpoints.add(checkpoint);
      if (sentBytes === null) {
        skippedFiles += 1;
      } else {
        uploadedFiles += 1;
        uploadedBytes += sentBytes;
      }
    } catch (error) {
      fail(item, error);
    }
    finish(item);
  };

  const worker = async () => {
    // The slot's checkpoint writes, which its next uploads overlap; a failed write stops every
    // upload that has not sent its request yet.
    const recording = new Set<Promise<void>>();
    try {
      for (;;) {
        if (fatal || control.isAborted()) return;
        if (control.isPaused()) {
          trackIdle();
          send();
          if ((await control.gate()) === "aborted") return;
          trackIdle();
        }
        if (fatal || control.isAborted() || next >= items.length) return;
        const index = next++;
        const item = items[index]!;
        inFlight += 1;
        let checkpoint: SyncRecordDto | null;
        let sentBytes: number | null;
        try {
          const prepared = await take(index);
          if (prepared.sealed) {
            checkpoint = await upload(item, prepared, prepared.sealed);
            sentBytes = prepared.sealed.length;
          } else {
            const kept = prepared.checkpoint!;
            const moved = kept.sizeBytes !== prepared.size || kept.localMtimeSecs !== item.mtimeSecs;
            checkpoint = moved ? { ...kept, sizeBytes: prepared.size, localMtimeSecs: item.mtimeSecs } : null;
            sentBytes = null;
          }
          consecutive = 0;
        } catch (error) {
          if (error instanceof Withdrawn) {
            withdrawn += 1;
            inFlight -= 1;
            return;
          }
          fail(item, error);
          finish(item);
          continue;
        }
        while (recording.size >= checkpoints.perSlot) await Promise.race(recording);
        const recorded: Promise<void> = record(item, checkpoint, sentBytes).then(() => void recording.delete(recorded));
        recording.add(recorded);
      }
    } finally {
      checkpoints.flush();
      await Promise.all(recording);
    }
  };

  try {
    await runWorkers(settings.concurrency, items.length, worker);
  } finally {
    unsubscribe();
  }
  trackIdle();
  if (idleSince !== null) idleMs += now() - idleSince;
  const outcome = control.isAborted() ? "aborted" : fatal || failures.length > 0 ? "failed" : "completed";
  finalState = outcome === "completed" ? "finished" : "failed";
  send();
  return {
    outcome,
    uploadedFiles,
    skippedFiles,
    failures,
    fatal,
    notStarted: items.length - next + withdrawn,
    uploadedBytes,
    samples,
    activeSeconds: Math.max(0, (now() - startedAt - idleMs) / 1000),
  };
}

/** The pulled-path rule, the same as the back end's for relative storage paths. */
export function isSafePulledPath(path: string): boolean {
  if (typeof path !== "string" || path.length === 0) return false;
  return path
    .split("/")
    .every(
      (segment) =>
        segment.length > 0 &&
        segment !== "." &&
        segment !== ".." &&
        !segment.endsWith(".") &&
        /^[A-Za-z0-9._-]+$/.test(segment) &&
        !/^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i.test(segment.split(".")[0]!),
    );
}

export interface RemoteEntry {
  path: string;
  remoteId: string;
}

export type LegacyRowTable = (typeof LEGACY_ROW_TABLES)[number];

export interface RemoteFiles {
  bundles: RemoteEntry[];
  rows: Record<LegacyRowTable, RemoteEntry[]>;
  files: RemoteEntry[];
}

export const PULLED_FILE_PREFIXES = ["images/"] as const;

export function classifyRemoteFiles(changes: readonly DriveChange[], skipBundleOf: string | null): RemoteFiles {
  const seen = new Set<string>();
  const out: RemoteFiles = {
    bundles: [],
    rows: { personas: [], source_images: [], prompt_chunks: [], persona_source_image_mappings: [] },
    files: [],
  };
  for (const change of changes) {
    if (change.removed || !change.file || typeof change.file.name !== "string" || typeof change.file.id !== "string") continue;
    const { name, id } = change.file;
    if (seen.has(name)) continue;
    seen.add(name);
    const entry = { path: name, remoteId: id };
    const device = bundleDeviceId(name);
    if (device !== null) {
      if (device !== skipBundleOf) out.bundles.push(entry);
      continue;
    }
    const table = LEGACY_ROW_TABLES.find((candidate) => name.startsWith(`${candidate}/`));
    if (table) out.rows[table].push(entry);
    else if (PULLED_FILE_PREFIXES.some((prefix) => name.startsWith(prefix)) && isSafePulledPath(name)) out.files.push(entry);
  }
  return out;
}

export interface SyncDownloadDeps extends Timing {
  client: DriveClient;
  getToken: () => Promise<string>;
  /** Opens the sealed bytes stored under the remote name. */
  decrypt: (sealed: Uint8Array, name: string) => Promise<Uint8Array>;
  /** Each of these three throws an UnusableObjectError when the object is what it cannot take. */
  applyBundle: (bundle: MetadataBundle) => Promise<number>;
  applyRow: (table: LegacyRowTable, bytes: Uint8Array) => Promise<void>;
  writeFile: (path: string, bytes: Uint8Array) => Promise<void>;
  recordRow: (path: string, bytes: Uint8Array, remoteId: string) => Promise<void>;
  /** Checkpoints a pulled file once it is written and the pull's metadata is in. */
  recordFile: (file: PulledFileRecord) => Promise<void>;
  isRecorded: (path: string, remoteId: string) => boolean;
  isUnchanged: (path: string, remoteId: string, bytes: Uint8Array) => Promise<boolean>;
  /**
   * An image file or single row this device cannot take (it does not open, or the device
   * refuses it): skipped, never fatal for the rest. Library data (a bundle) never is: it stops the pull.
   */
  onUnreadable?: (path: string, error: unknown) => void;
}

export interface DownloadCounts {
  rows: number;
  files: number;
  skipped: number;
  unreadable: number;
  /** The remote names of the objects counted in `unreadable`. */
  unreadableNames: string[];
}

/** A pulled file as its checkpoint records it. */
export interface PulledFileRecord {
  path: string;
  sizeBytes: number;
  contentSha256: string;
  remoteId: string;
}

/**
 * What a pulled item leaves to finish after its download: its size, its write (which frees the
 * slot's room and the bytes) and its end (the checkpoint, which may wait longer).
 */
interface PulledTail {
  bytes: number;
  written: Promise<void>;
  done: Promise<void>;
}

/** Pulled files written and checkpointed behind the downloads, per download slot, and their bytes at most. */
const PULL_TAILS_PER_SLOT = 8;
const PULL_TAIL_MAX_BYTES = 32 * 1024 * 1024;

/** A file written while the pull's metadata failed: it gets no checkpoint and does not count. */
class NotRecorded extends Error {
  override name = "NotRecorded";
}

/**
 * An object on the drive that this device cannot take: it does not open (damaged, foreign, or
 * sealed for another name), it is no bundle, or the device refuses what it holds.
 */
export class UnusableObjectError extends Error {
  override name = "UnusableObjectError";
  constructor(readonly original: unknown) {
    super(messageOf(original));
  }
}

/** An object listed a moment ago that is gone now (another device deleted it): nothing to take. */
class VanishedObject extends Error {
  override name = "VanishedObject";
}

const isNotFound = (error: unknown) =>
  error instanceof Error && error.name === "SyncHttpError" && (error as { status?: unknown }).status === 404;

export async function downloadChanges(
  changes: readonly DriveChange[],
  deps: SyncDownloadDeps,
  control: TransferControl,
  onProgress: (progress: SyncTransferProgress) => void,
  options: Partial<DownloadOptions> = {},
): Promise<DownloadCounts> {
  const settings = { ...DEFAULT_DOWNLOAD_OPTIONS, ...options };
  const sleep = deps.sleep ?? ((ms: number) => control.sleep(ms));
  const remote = classifyRemoteFiles(changes, settings.skipBundleOf);
  const rowEntries = LEGACY_ROW_TABLES.map((table) => [table, remote.rows[table]] as const);
  const totalItems = remote.bundles.length + rowEntries.reduce((sum, [, list]) => sum + list.length, 0) + remote.files.length;
  const counts: DownloadCounts = { rows: 0, files: 0, skipped: 0, unreadable: 0, unreadableNames: [] };
  let doneItems = 0;
  let failure: { error: unknown; errorClass: SyncErrorClass } | null = null;
  const halted = () => failure !== null || control.isAborted();
  onProgress({ totalItems, doneItems });

  const fetchPlain = async (entry: RemoteEntry): Promise<Uint8Array> => {
    let sealed: Uint8Array;
    try {
      sealed = await withSyncRetry(async () => deps.client.downloadBlob(await deps.getToken(), entry.remoteId), {
        ...settings,
        sleep,
        random: deps.random,
        shouldStop: halted,
      });
    } catch (error) {
      if (isNotFound(error)) throw new VanishedObject();
      throw error;
    }
    try {
      return await deps.decrypt(sealed, entry.path);
    } catch (error) {
      throw new UnusableObjectError(error);
    }
  };

  // An item is done once its handler and the tail it may hand back (a pulled file's write and
  // checkpoint) have ended: the slot starts its next download meanwhile, with a few writes and a
  // few megabytes at most waiting per slot. A written file's checkpoint may wait longer (for the
  // metadata) without holding the slot's room or the file's bytes.
  let tailBytes = 0;
  const group = async (list: readonly RemoteEntry[], handle: (entry: RemoteEntry) => Promise<PulledTail | void>) => {
    let next = 0;
    const settle = (entry: RemoteEntry, error: unknown | null) => {
      if (error instanceof NotRecorded) return;
      if (error instanceof VanishedObject) {
        counts.skipped += 1;
      } else if (error instanceof UnusableObjectError) {
        counts.unreadable += 1;
        counts.unreadableNames.push(entry.path);
        deps.onUnreadable?.(entry.path, error.original);
      } else if (error !== null) {
        failure ??= { error, errorClass: errorClassOf(error) };
        return;
      }
      doneItems += 1;
      onProgress({ totalItems, doneItems });
    };
    await runWorkers(settings.concurrency, list.length, async () => {
      const writing = new Set<Promise<void>>();
      const ending = new Set<Promise<void>>();
      try {
        while (!halted() && next < list.length) {
          const entry = list[next++]!;
          let tail: PulledTail | void;
          try {
            tail = await handle(entry);
          } catch (error) {
            settle(entry, error);
            continue;
          }
          if (!tail) {
            settle(entry, null);
            continue;
          }
          const { bytes, written, done } = tail;
          tailBytes += bytes;
          const freed: Promise<void> = written
            .catch(() => {})
            .finally(() => {
              tailBytes -= bytes;
              writing.delete(freed);
            });
          writing.add(freed);
          const ended: Promise<void> = done
            .then(
              () => settle(entry, null),
              (error: unknown) => settle(entry, error),
            )
            .finally(() => ending.delete(ended));
          ending.add(ended);
          while (writing.size >= PULL_TAILS_PER_SLOT || (writing.size > 0 && tailBytes > PULL_TAIL_MAX_BYTES)) await Promise.race(writing);
        }
      } finally {
        await Promise.all(ending);
      }
    });
  };

  const unchanged = async (entry: RemoteEntry, bytes: Uint8Array) => {
    if (!settings.skipUnchanged || !(await deps.isUnchanged(entry.path, entry.remoteId, bytes))) return false;
    counts.skipped += 1;
    return true;
  };

  // The originals are downloaded and written while the metadata (bundles, then single rows) is
  // applied, as they need none of its rows; their checkpoints wait until it is in, so a pull
  // whose metadata fails leaves no checkpoint of a file it then knows no row of (the file is
  // written again, whole, by the next pull).
  // Library data this device cannot take stops the pull: skipping it would let the pull
  // complete (and its cursor move past it) with none of its rows, and the originals pulled
  // beside it checkpointed with no row naming them.
  const bundleOnly = async (entry: RemoteEntry, take: () => Promise<void>) => {
    try {
      await take();
    } catch (error) {
      if (error instanceof UnusableObjectError) throw new UnreadableBundleError(entry.path, error.original);
      throw error;
    }
  };
  const metadata = (async () => {
    await group(remote.bundles, (entry) =>
      bundleOnly(entry, async () => {
        const bytes = await fetchPlain(entry);
        if (await unchanged(entry, bytes)) return;
        let bundle: MetadataBundle;
        try {
          bundle = await parseMetadataBundle(bytes);
        } catch (error) {
          throw new UnusableObjectError(error);
        }
        const summary = SYNCED_TABLES.map((table) => `${table}=${bundle.tables[table].length}`).join(", ");
        console.debug(`[Sync] Pulled bundle of device ${bundle.deviceId} contains: ${summary}`);
        counts.rows += await deps.applyBundle(bundle);
        await deps.recordRow(entry.path, bytes, entry.remoteId);
      }),
    );
    for (const [table, list] of rowEntries) {
      if (halted()) break;
      await group(list, async (entry) => {
        const bytes = await fetchPlain(entry);
        if (await unchanged(entry, bytes)) return;
        await deps.applyRow(table, bytes);
        await deps.recordRow(entry.path, bytes, entry.remoteId);
        counts.rows += 1;
      });
    }
    return !halted();
  })();
  const files = group(remote.files, async (entry) => {
    if (settings.skipRecorded && deps.isRecorded(entry.path, entry.remoteId)) {
      counts.skipped += 1;
      return;
    }
    const bytes = await fetchPlain(entry);
    if (await unchanged(entry, bytes)) return;
    const written = deps.writeFile(entry.path, bytes);
    const hashed = sha256Hex(bytes);
    const record = { path: entry.path, sizeBytes: bytes.length, remoteId: entry.remoteId };
    const done = (async () => {
      await written;
      const contentSha256 = await hashed;
      if (!(await metadata)) throw new NotRecorded();
      await deps.recordFile({ ...record, contentSha256 });
      counts.files += 1;
    })();
    // Met by the slot that waits on it, which may be a few ticks later.
    written.catch(() => {});
    hashed.catch(() => {});
    done.catch(() => {});
    return { bytes: bytes.length, written, done };
  });
  await Promise.all([metadata, files]);
  if (control.isAborted()) throw new SyncAbortedError();
  if (failure) {
    const { error, errorClass } = failure as { error: unknown; errorClass: SyncErrorClass };
    const bundle = error instanceof UnreadableBundleError ? error.path : null;
    throw new SyncPullError(errorClass, doneItems, totalItems, messageOf(error), bundle);
  }
  return counts;
}

export async function clearDrive(
  deps: { client: DriveClient; getToken: () => Promise<string> } & Timing,
  control: TransferControl,
  onProgress: (progress: SyncTransferProgress) => void,
  options: Partial<RetryTiming & { concurrency: number }> = {},
): Promise<number> {
  const settings = { concurrency: 3, ...DEFAULT_RETRY, ...options };
  const sleep = deps.sleep ?? ((ms: number) => control.sleep(ms));
  let failure: unknown = null;
  let failed = false;
  const halted = () => failed || control.isAborted();
  const retry = { ...settings, sleep, random: deps.random, shouldStop: halted };
  const files = (await withSyncRetry(async () => deps.client.listAllFiles(await deps.getToken()), retry)).filter(
    (file) => file.name !== SYNC_SALT_NAME,
  );
  const total = files.length;
  let deleted = 0;
  let next = 0;
  onProgress({ totalItems: total, doneItems: 0 });
  await runWorkers(settings.concurrency, total, async () => {
    while (!halted() && next < files.length) {
      const file = files[next++]!;
      try {
        await withSyncRetry(async () => deps.client.deleteFile(await deps.getToken(), file.id), retry);
      } catch (error) {
        if (!failed) {
          failed = true;
          failure = error;
        }
        return;
      }
      deleted += 1;
      onProgress({ totalItems: total, doneItems: deleted });
    }
  });
  if (control.isAborted()) throw new SyncAbortedError();
  if (failed) throw new DriveClearError(errorClassOf(failure), deleted, total, messageOf(failure));
  return deleted;
}

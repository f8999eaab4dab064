// The upload pool of a run: items read and sealed ahead, at most `concurrency` uploads in
// flight, checkpoints saved together, retries for what may pass on a second try, and the batch
// stopped at the first failure that will not.
import type { SyncRecordDto } from "../../ipc/bindings";
import type { DriveClient } from "../drive/driveClient";
import { digestHex } from "../drive/transferThread";
import { ENCRYPTION_OVERHEAD_BYTES } from "../formats/e2ee";
import { isRetryableSyncClass, type SyncErrorClass } from "../run/errorClasses";
import { isUnanswered } from "./duplicateNames";
import { CheckpointWriteError } from "./runErrors";
import { DEFAULT_RETRY, withSyncRetry, type RetryTiming } from "./retry";
import { writeBatcher, type WriteBatcher } from "./writeBatches";
import { Timing, TransferControl, errorClassOf, runWorkers } from "./transferWorkers";

export interface SyncUploadItem {
  path: string;
  kind: "row" | "file";
  sizeBytes: number;
  mtimeSecs: number | null;
  load: () => Promise<Uint8Array>;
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
    const contentSha256 = await digestHex(plain);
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

// What the worker pools of a run share (the run's control, progress, a pool of workers on one
// next-item index), and the pool that empties the drive for a force push.
import type { DriveClient } from "../drive/driveClient";
import { SYNC_SALT_NAME } from "../formats/metadataBundle";
import { classifySyncError, type SyncErrorClass } from "../run/errorClasses";
import { DriveClearError, messageOf, SyncAbortedError } from "./runErrors";
import { DEFAULT_RETRY, withSyncRetry, type RetryTiming } from "./retry";

/** What a run's workers need of its control: the gate, the stop, and a sleep that a stop cuts short. */
export interface TransferControl {
  isPaused(): boolean;
  isAborted(): boolean;
  gate(): Promise<"go" | "aborted">;
  sleep(ms: number): Promise<void>;
  onChange(listener: () => void): () => void;
}

export type Bytes = Uint8Array<ArrayBuffer>;

export interface SyncTransferProgress {
  totalItems: number;
  doneItems: number;
}

export interface Timing {
  sleep?: (ms: number) => Promise<void>;
  random?: () => number;
}

/** Starts min(concurrency, count) workers, at least one, that share one next-item index. */
export async function runWorkers(concurrency: number, count: number, worker: () => Promise<void>): Promise<void> {
  const workers = Math.max(1, Math.min(concurrency, count));
  await Promise.all(Array.from({ length: workers }, () => worker()));
}

export const errorClassOf = (error: unknown): SyncErrorClass => {
  const own = (error as { errorClass?: unknown } | null)?.errorClass;
  return typeof own === "string" ? (own as SyncErrorClass) : classifySyncError(error);
};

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

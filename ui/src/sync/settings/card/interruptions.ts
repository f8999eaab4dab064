// Which interrupted upload or download the card offers to finish: the last run's own failure,
// or the state a run left stored when the app closed during it.
import type { SyncErrorClass } from "../../run/errorClasses";
import { failureName, type LastRun } from "../lastRun";
import type { Interruption } from "../notices";

export function uploadInterruption(
  running: boolean,
  lastRun: LastRun | null,
  stored: { errorClass: SyncErrorClass | null; status: string; totalFiles: number; remainingFiles: number } | null | undefined,
): Interruption | null {
  const failure = failureName(lastRun);
  if (running || lastRun?.status === "success" || failure === "SyncAbortedError") return null;
  if (failure === "SyncInterruptedError") {
    const error = lastRun!.error as { errorClass: SyncErrorClass; totalFiles: number; remainingFiles: number };
    return { kind: "upload", cause: error.errorClass, counts: { totalFiles: error.totalFiles, remainingFiles: error.remainingFiles } };
  }
  if (stored) {
    const counts = stored.status === "interrupted" ? { totalFiles: stored.totalFiles, remainingFiles: stored.remainingFiles } : null;
    return { kind: "upload", cause: stored.errorClass, counts };
  }
  return null;
}

export function downloadInterruption(
  running: boolean,
  lastRun: LastRun | null,
  upload: Interruption | null,
  stored: { force: boolean } | null | undefined,
): Interruption | null {
  const failure = failureName(lastRun);
  if (running || lastRun?.status === "success" || failure === "SyncAbortedError" || upload) return null;
  if (failure === "SyncPullError") {
    const error = lastRun!.error as {
      errorClass: SyncErrorClass;
      doneItems: number;
      totalItems: number;
      unreadableBundle?: string | null;
      diskFull?: boolean;
      remainingBytes?: number | null;
    };
    return {
      kind: lastRun!.mode === "force-pull" ? "download-forced" : "download",
      cause: error.errorClass,
      counts: { totalFiles: error.totalItems, remainingFiles: error.totalItems - error.doneItems },
      unreadableBundle: error.unreadableBundle ?? null,
      diskFull: error.diskFull === true ? { remainingBytes: error.remainingBytes ?? null } : null,
    };
  }
  if (stored) return { kind: stored.force ? "download-forced" : "download", cause: null, counts: null };
  return null;
}

// The run engine's entry points and records as the screens use them. The engine reaches the
// page with the rest of sync's code, through loadSync.
import type { DriveQuota } from "../drive/driveClient";
import { loadSync, type SyncModules } from "../loadSync";
import type { SyncErrorClass } from "../run/errorClasses";

export type SyncMode = "sync" | "pull-only" | "force-pull" | "force-push";

export interface SyncRunResult {
  pushed: number;
  skipped: number;
  pulled: number;
  pulledFiles: number;
  fullPull: boolean;
  /** Objects on the drive that could not be read and were skipped. */
  unreadable: number;
}

export interface SyncRunState {
  status: "running" | "interrupted";
  startedAt: string;
  totalFiles: number;
  remainingFiles: number;
  errorClass: SyncErrorClass | null;
}

export interface SyncPullState {
  force: boolean;
  startedAt: string;
}

export interface ForcePushState {
  startedAt: string;
  stage: "clearing" | "uploading";
}

export interface SyncPreflightReport {
  status: "nothing_to_sync" | "quota_unknown" | "insufficient_storage" | "ready";
  totalBytes: number;
  totalFileCount: number;
  pendingBytes: number;
  pendingFileCount: number;
  missingFileCount: number;
  quota: DriveQuota | null;
  quotaIssue: null | "lookup_failed" | "no_limit";
  driveFreeBytes: number | null;
  shortfallBytes: number;
  estimatedSeconds: number;
  estimateIsRough: boolean;
}

export interface SyncUploadView {
  state: "running" | "pausing" | "paused" | "finished" | "failed";
  totalFiles: number;
  doneFiles: number;
  totalBytes: number;
  doneBytes: number;
  percent: number;
  notice: { seconds: number; errorClass: SyncErrorClass } | null;
}

export interface SyncEngine {
  NeedsUnlockError: new () => Error;
  runSync(provider: string, options?: { mode?: SyncMode }): Promise<SyncRunResult>;
  runSyncPreflight(provider: string): Promise<SyncPreflightReport>;
  canStartAfterPreflight(report: SyncPreflightReport): boolean;
  parseRunState(text: string | null): SyncRunState | null;
  parsePullState(text: string | null): SyncPullState | null;
  parseForcePushState(text: string | null): ForcePushState | null;
  parseSeenRevision(text: string | null): number;
}

export async function loadSyncEngine(): Promise<SyncModules & SyncEngine> {
  return (await loadSync()) as SyncModules & SyncEngine;
}

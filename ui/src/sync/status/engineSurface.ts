// The run engine's records as the screens use them; the engine itself reaches the page with the
// rest of sync's code, through loadSync.
import type { SyncUploadProgress } from "../engine/upload";
import { loadSync, type SyncModules } from "../loadSync";

export type { SyncMode } from "../engine/runContext";
export type { SyncRunResult } from "../engine/syncEngine";
export type { ForcePushState, SyncPullState, SyncRunState } from "../engine/runSettings";
export type { SyncPreflightReport } from "../engine/preflight";

/** What the run panel reads of an upload's progress. */
export type SyncUploadView = Pick<
  SyncUploadProgress,
  "state" | "totalFiles" | "doneFiles" | "totalBytes" | "doneBytes" | "percent" | "notice"
>;

export function loadSyncEngine(): Promise<SyncModules> {
  return loadSync();
}

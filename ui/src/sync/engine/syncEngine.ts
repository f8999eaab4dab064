// One sync run for one provider: pull what other devices wrote, then push what changed here.
// The back end only lists, merges and records; every decision of a run is made here.
import { commands } from "../../ipc/client";
import { call } from "../commandCall";
import { getDriveClient, type DriveClient } from "../drive/driveClient";
import { getAccessToken } from "../drive/accessTokens";
import { readSyncManifest } from "../formats/metadataBundle";
import { SyncKeyCache } from "../formats/syncKeys";
import { markReportDecided } from "../../shell";
import { reportSyncFailure } from "../run/errorClasses";
import { SyncRunRegistry } from "../run/runRegistry";
import { NeedsUnlockError, SyncAbortedError } from "./runErrors";
import { parseForcePushState, parseSeenRevision, REMOTE_PROGRESS_SETTINGS, syncSettings, type ForcePushState } from "./runSettings";
import { clearDrive } from "./transferWorkers";
import { RunContext, SyncMode, retryOnce } from "./runContext";
import { pushCursorFor, runPush } from "./push";
import { pullChanges } from "./pull";

export interface SyncRunResult {
  pushed: number;
  skipped: number;
  pulled: number;
  pulledFiles: number;
  fullPull: boolean;
  /** Objects on the drive that could not be read or taken and were skipped. */
  unreadable: number;
  /** Their remote names. */
  unreadableNames: string[];
}

async function runForcePush(run: RunContext, state: ForcePushState | null): Promise<SyncRunResult> {
  const { provider, settings, client, control } = run;
  const startedAt = state?.startedAt ?? new Date().toISOString();
  const seenBefore = parseSeenRevision(await settings.get("manifest-seen"));
  if (state?.stage !== "uploading") {
    await settings.set("force-push-state", JSON.stringify({ startedAt, stage: "clearing" }));
    await call(commands.deleteSyncRecordsForProvider(provider));
    for (const name of REMOTE_PROGRESS_SETTINGS) await settings.delete(name);
    client.forget?.();
    SyncRunRegistry.setPhase(provider, "clearing");
    await clearDrive({ client, getToken: run.token }, control, (pull) => SyncRunRegistry.setPullProgress(provider, pull));
    await settings.set("force-push-state", JSON.stringify({ startedAt, stage: "uploading" }));
  }
  // The drive was emptied (the salt aside), so it has no manifest until this push writes one.
  const push = await runPush(run, "", seenBefore, false);
  await settings.set("pull-cursor", await retryOnce(run, async () => client.getStartCursor(await run.token())));
  if (push.manifestRevision !== null) await settings.set("manifest-seen", String(push.manifestRevision));
  await settings.set("last-synced-at", new Date().toISOString());
  await settings.delete("force-push-state");
  return { pushed: push.pushed, skipped: push.skipped, pulled: 0, pulledFiles: 0, fullPull: false, unreadable: 0, unreadableNames: [] };
}

async function runSteps(run: RunContext): Promise<SyncRunResult> {
  const { provider, settings, client, key, mode } = run;
  const forceState = parseForcePushState(await settings.get("force-push-state"));
  if (mode === "force-push" || (mode === "sync" && forceState)) return runForcePush(run, forceState);

  SyncRunRegistry.setPhase(provider, "downloading");
  let manifestBefore: number | null = null;
  let driveHasManifest = true;
  try {
    const read = await readSyncManifest(client, await run.token(), key);
    manifestBefore = read.manifest?.revision ?? null;
    driveHasManifest = read.fileId !== null;
  } catch {
    // No readable manifest counts as none; a failed lookup is no reason to write one.
  }
  const pull = await pullChanges(run, mode === "force-pull");
  call(commands.regenerateMissingThumbnails()).catch(() => console.warn("regenerateMissingThumbnails failed"));
  const push = mode === "sync" ? await runPush(run, await pushCursorFor(provider, settings), 0, driveHasManifest) : null;

  const candidates = [parseSeenRevision(await settings.get("manifest-seen")), manifestBefore, push?.manifestRevision];
  const seen = Math.max(0, ...candidates.filter((value): value is number => typeof value === "number" && Number.isFinite(value)));
  await settings.set("manifest-seen", String(seen));
  await settings.set("last-synced-at", new Date().toISOString());
  return {
    pushed: push?.pushed ?? 0,
    skipped: push?.skipped ?? 0,
    pulled: pull.rows,
    pulledFiles: pull.files,
    fullPull: pull.fullPull,
    unreadable: run.unreadable.length,
    unreadableNames: [...run.unreadable],
  };
}

function markedStop(): SyncAbortedError {
  const stop = new SyncAbortedError();
  markReportDecided(stop);
  return stop;
}

export async function runSync(provider: string, options: { mode?: SyncMode } = {}): Promise<SyncRunResult> {
  const mode = options.mode ?? "sync";
  const key = SyncKeyCache.get(provider);
  if (!key) throw new NeedsUnlockError();
  const control = SyncRunRegistry.begin(provider);
  let client: DriveClient | null = null;
  try {
    client = getDriveClient(provider);
    client.setAbortSignal(control.signal);
    const run: RunContext = {
      provider,
      control,
      key,
      client,
      settings: syncSettings(provider),
      token: () => getAccessToken(provider),
      mode,
      unreadable: [],
    };
    return await runSteps(run);
  } catch (error) {
    // A stop is the user's own doing and is never reported.
    if (control.isAborted() && !(error instanceof SyncAbortedError)) throw markedStop();
    if (error instanceof SyncAbortedError) markReportDecided(error);
    else reportSyncFailure(error, "sync.run", provider, { mode });
    throw error;
  } finally {
    client?.setAbortSignal(null);
    SyncRunRegistry.end(provider);
  }
}

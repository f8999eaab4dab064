// One sync run for one provider: pull what other devices wrote, then push what changed here.
// The back end only lists, merges and records; every decision of a run is made here.
import { commands } from "../../ipc/client";
import { commandData } from "../commandData";
import { getDriveClient, type DriveClient } from "../drive/driveClient";
import { getAccessToken } from "../drive/accessTokens";
import { readSyncManifest, type SeenManifest } from "../formats/metadataBundle";
import { keepSyncSalt, SyncKeyCache } from "../formats/syncKeys";
import { markReportDecided } from "../../shell";
import { reportSyncFailure } from "../run/errorClasses";
import { SyncRunRegistry } from "../run/runRegistry";
import { NeedsUnlockError, SyncAbortedError, SyncPullError } from "./runErrors";
import {
  latestSeen,
  parseForcePushState,
  parseSeenRevision,
  readSeenManifest,
  REMOTE_PROGRESS_SETTINGS,
  syncSettings,
  writeSeenManifest,
  type ForcePushState,
} from "./runSettings";
import { clearDrive } from "./transferWorkers";
import { RunContext, SyncMode, newNameBinding, retryOnce } from "./runContext";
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
  /**
   * Pictures whose object on the drive does not hold this device's original of the name (an
   * original never changes once imported): the original was kept as it is.
   */
  keptNames: string[];
  /** Pictures the drive would not hand over this time (it refused their download); the next run fetches them again. */
  heldBackNames: string[];
}

async function runForcePush(run: RunContext, state: ForcePushState | null): Promise<SyncRunResult> {
  const { provider, settings, client, control } = run;
  const startedAt = state?.startedAt ?? new Date().toISOString();
  const seenBefore = parseSeenRevision(await settings.get("manifest-seen"));
  if (state?.stage !== "uploading") {
    await settings.set("force-push-state", JSON.stringify({ startedAt, stage: "clearing" }));
    await commandData(commands.deleteSyncRecordsForProvider(provider));
    for (const name of REMOTE_PROGRESS_SETTINGS) await settings.delete(name);
    client.forget?.();
    SyncRunRegistry.setPhase(provider, "clearing");
    await clearDrive({ client, getToken: run.token }, control, (pull) => SyncRunRegistry.setPullProgress(provider, pull));
    await settings.set("force-push-state", JSON.stringify({ startedAt, stage: "uploading" }));
  }
  // The drive was emptied (the salt aside), so it has no manifest until this push writes one.
  const push = await runPush(run, "", seenBefore, false);
  // No pull cursor is taken now: another device may have written while the drive was emptied and
  // filled again, and a cursor from after that would pass its library data over for good. The
  // clearing dropped the cursor, so the next pull lists the whole drive, and skips what this
  // push recorded without fetching it.
  if (push.manifest !== null) await writeSeenManifest(settings, push.manifest);
  await settings.set("last-synced-at", new Date().toISOString());
  await settings.delete("force-push-state");
  return { pushed: push.pushed, skipped: push.skipped, pulled: 0, pulledFiles: 0, fullPull: false, ...NOTHING_SKIPPED() };
}

/** A run that left nothing on the drive aside. */
const NOTHING_SKIPPED = () => ({ unreadable: 0, unreadableNames: [], keptNames: [], heldBackNames: [] });

/** The pull's failure that leaves this device's own push to go: library data of another device it cannot read. */
const isUnreadableBundle = (error: unknown) => error instanceof SyncPullError && error.unreadableBundle !== null;

async function runSteps(run: RunContext): Promise<SyncRunResult> {
  const { provider, settings, client, key, mode } = run;
  if (!(await retryOnce(run, async () => keepSyncSalt(provider, client, await run.token(), { sleep: (ms) => run.control.sleep(ms) }))))
    throw new NeedsUnlockError();
  const forceState = parseForcePushState(await settings.get("force-push-state"));
  if (mode === "force-push" || (mode === "sync" && forceState)) return runForcePush(run, forceState);

  SyncRunRegistry.setPhase(provider, "downloading");
  let manifestBefore: SeenManifest | null = null;
  let driveHasManifest = true;
  try {
    const read = await readSyncManifest(client, await run.token(), key, {
      knownId: await settings.get("manifest-id"),
      boundOnly: run.names.bound,
    });
    if (read.manifest) {
      manifestBefore = { revision: read.manifest.revision, by: read.manifest.lastSyncedBy.deviceId, at: read.manifest.lastSyncedAt };
    }
    if (read.fileId) await settings.set("manifest-id", read.fileId);
    driveHasManifest = read.fileId !== null;
    if (read.manifest?.namesBound && !run.names.bound) {
      run.names.bound = true;
      await settings.set("names-bound", "1");
    }
  } catch {
    // No readable manifest counts as none; a failed lookup is no reason to write one.
  }
  let pull: Awaited<ReturnType<typeof pullChanges>> | null = null;
  let pullFailure: SyncPullError | null = null;
  try {
    pull = await pullChanges(run, mode === "force-pull");
  } catch (error) {
    // Another device's library data this one cannot read stops the pull, not this device's own push.
    if (mode !== "sync" || !isUnreadableBundle(error)) throw error;
    pullFailure = error as SyncPullError;
  }
  commandData(commands.regenerateMissingThumbnails()).catch(() => console.warn("regenerateMissingThumbnails failed"));
  let push: Awaited<ReturnType<typeof runPush>> | null = null;
  try {
    if (mode === "sync") push = await runPush(run, await pushCursorFor(provider, settings), 0, driveHasManifest);
  } catch (error) {
    if (!pullFailure || run.control.isAborted()) throw error;
    console.warn(`[Sync] The push after a stopped pull failed too: ${error instanceof Error ? error.message : String(error)}`);
  }
  // The run ends with the pull's failure once its own changes are up: nothing of the other
  // device's news was taken in, so neither the manifest seen nor the sync time moves.
  if (pullFailure) throw pullFailure;

  const seen = latestSeen([await readSeenManifest(settings), manifestBefore, push?.manifest ?? null]);
  await writeSeenManifest(settings, seen);
  await settings.set("last-synced-at", new Date().toISOString());
  return {
    pushed: push?.pushed ?? 0,
    skipped: push?.skipped ?? 0,
    pulled: pull!.rows,
    pulledFiles: pull!.files,
    fullPull: pull!.fullPull,
    unreadable: run.unreadable.length,
    unreadableNames: [...run.unreadable],
    keptNames: [...run.kept],
    heldBackNames: [...run.heldBack],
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
      kept: [],
      heldBack: [],
      names: newNameBinding((await syncSettings(provider).get("names-bound")) === "1"),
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

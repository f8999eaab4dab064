// The push half of a run: the plan of what changed here (one metadata bundle and the pending
// files), its pre-flight, the uploads, the push cursor and the manifest other devices read.
import { commands } from "../../ipc/client";
import { commandData } from "../commandData";
import { getDriveClient, type DriveClient } from "../drive/driveClient";
import { getAccessToken } from "../drive/accessTokens";
import { sealBlob } from "../drive/transferThread";
import {
  buildMetadataBundle,
  encodeMetadataBundle,
  metadataBundlePath,
  nextManifestRevision,
  nextSyncManifest,
  readSyncManifest,
  SYNCED_TABLES,
  syncManifestStats,
  writeSyncManifest,
  type BundleTables,
  type SeenManifest,
  type SyncedTable,
} from "../formats/metadataBundle";
import { SyncRunRegistry, type SyncRunStage } from "../run/runRegistry";
import { noteUnansweredUpload, settleUnansweredCreates } from "./duplicateNames";
import { readLocalFile } from "./localFiles";
import { assertPreflightFits, learnFromUpload, readThroughput, runPreflight, type SyncPreflightReport } from "./preflight";
import { messageOf, SyncAbortedError, SyncInterruptedError } from "./runErrors";
import { parseSeenRevision, syncSettings, type SyncSettings } from "./runSettings";
import { type TransferControl } from "./transferWorkers";
import { uploadItems, type SyncUploadDeps, type SyncUploadItem, type SyncUploadOutcome, type SyncUploadProgress } from "./upload";
import { CheckpointMap, RunContext, SYNC_POLICY, loadCheckpointMap } from "./runContext";
import { sealNamelessObjects } from "./nameBinding";

export const PUSHED_BUNDLE_VERSION_TEXT = "2";

export interface SyncPushPlan {
  bundle: SyncUploadItem | null;
  files: SyncUploadItem[];
  items: SyncUploadItem[];
  rowCount: number;
  fileCount: number;
}

export interface PushSources {
  listDirtyRows: (table: SyncedTable, since: string) => Promise<unknown[]>;
  listPendingFiles: () => Promise<{ path: string; sizeBytes: number; mtimeSecs: number | null }[]>;
  readFile: (path: string) => Promise<Uint8Array>;
  deviceId: () => Promise<string>;
  /** Whether this device knows every object on the drive to be sealed for its name: its bundle then says so. */
  namesBound?: () => boolean;
}

export interface PushCounts {
  uploadedFiles: number;
  skippedFiles: number;
  totalFiles: number;
  rowCount: number;
  fileCount: number;
  uploadedBytes: number;
}

export interface PushDependencies {
  uploads: SyncUploadDeps;
  sources: PushSources;
  performance: { load: () => Promise<string | null>; save: (text: string) => Promise<void> };
  runState: { write: (text: string) => Promise<void>; clear: () => Promise<void> };
}

const DIRTY_LISTS: Record<SyncedTable, (since: string) => Promise<unknown[]>> = {
  personas: (since) => commandData(commands.listDirtyPersonas(since)),
  source_images: (since) => commandData(commands.listDirtySourceImages(since)),
  prompt_chunks: (since) => commandData(commands.listDirtyPromptChunks(since)),
  persona_source_image_mappings: (since) => commandData(commands.listDirtyPersonaSourceImageMappings(since)),
  template_folders: (since) => commandData(commands.listDirtyTemplateFolders(since)),
  prompt_templates: (since) => commandData(commands.listDirtyPromptTemplates(since)),
  tag_translations: (since) => commandData(commands.listDirtyTagTranslations(since)),
};

/** "YYYY-MM-DD HH:MM:SS" in UTC, the form rows carry their change time in. */
export function formatPushCursor(at: number): string {
  return new Date(at).toISOString().replace("T", " ").slice(0, 19);
}

export async function pushCursorFor(provider: string, settings: SyncSettings = syncSettings(provider)): Promise<string> {
  if ((await settings.get("pushed-bundle-version")) !== PUSHED_BUNDLE_VERSION_TEXT) return "";
  return (await settings.get("push-cursor")) ?? "";
}

export async function buildPushPlan(sources: PushSources, since: string): Promise<SyncPushPlan> {
  let dirty = false;
  for (const table of SYNCED_TABLES) {
    if ((await sources.listDirtyRows(table, since)).length > 0) {
      dirty = true;
      break;
    }
  }
  let bundle: SyncUploadItem | null = null;
  let rowCount = 0;
  if (dirty) {
    // The bundle is a full snapshot, so one device's newest bundle alone restores everything.
    const tables = {} as BundleTables;
    let writtenAt = "";
    for (const table of SYNCED_TABLES) {
      const rows = await sources.listDirtyRows(table, "");
      tables[table] = rows;
      rowCount += rows.length;
      for (const row of rows) {
        const at = (row as { localUpdatedAt?: unknown } | null)?.localUpdatedAt;
        const text = typeof at === "string" ? at : "";
        if (text > writtenAt) writtenAt = text;
      }
    }
    const deviceId = await sources.deviceId();
    const encoded = await encodeMetadataBundle(buildMetadataBundle(deviceId, tables, writtenAt, sources.namesBound?.() === true));
    bundle = { path: metadataBundlePath(deviceId), kind: "row", sizeBytes: encoded.length, mtimeSecs: null, load: async () => encoded };
  }
  const files: SyncUploadItem[] = (await sources.listPendingFiles()).map((file) => ({
    path: file.path,
    kind: "file",
    sizeBytes: file.sizeBytes ?? 0,
    mtimeSecs: file.mtimeSecs,
    load: () => sources.readFile(file.path),
  }));
  return { bundle, files, items: bundle ? [bundle, ...files] : files, rowCount, fileCount: files.length };
}

const EMPTY_OUTCOME: SyncUploadOutcome = {
  outcome: "completed",
  uploadedFiles: 0,
  skippedFiles: 0,
  failures: [],
  fatal: null,
  notStarted: 0,
  uploadedBytes: 0,
  samples: [],
  activeSeconds: 0,
};

function combineOutcomes(outcomes: SyncUploadOutcome[]): SyncUploadOutcome {
  return outcomes.reduce(
    (sum, next) => ({
      outcome: sum.outcome !== "completed" ? sum.outcome : next.outcome,
      uploadedFiles: sum.uploadedFiles + next.uploadedFiles,
      skippedFiles: sum.skippedFiles + next.skippedFiles,
      failures: [...sum.failures, ...next.failures],
      fatal: sum.fatal ?? next.fatal,
      notStarted: sum.notStarted + next.notStarted,
      uploadedBytes: sum.uploadedBytes + next.uploadedBytes,
      samples: [...sum.samples, ...next.samples],
      activeSeconds: sum.activeSeconds + next.activeSeconds,
    }),
    EMPTY_OUTCOME,
  );
}

export async function pushLocalChanges(
  since: string,
  dependencies: PushDependencies,
  control: TransferControl,
  onProgress: (progress: SyncUploadProgress) => void,
  options: Parameters<typeof uploadItems>[4] = {},
  onStage: (stage: SyncRunStage) => void = () => {},
): Promise<PushCounts> {
  const plan = await buildPushPlan(dependencies.sources, since);
  const total = plan.items.length;
  const counts = (outcome: SyncUploadOutcome): PushCounts => ({
    uploadedFiles: outcome.uploadedFiles,
    skippedFiles: outcome.skippedFiles,
    totalFiles: total,
    rowCount: plan.rowCount,
    fileCount: plan.fileCount,
    uploadedBytes: outcome.uploadedBytes,
  });
  if (total === 0) {
    await dependencies.runState.clear();
    return counts(EMPTY_OUTCOME);
  }
  const startedAt = new Date().toISOString();
  const state = (status: string, remainingFiles: number, errorClass: string | null) =>
    JSON.stringify({ status, startedAt, totalFiles: total, remainingFiles, errorClass });
  await dependencies.runState.write(state("running", total, null));
  const outcomes: SyncUploadOutcome[] = [];
  if (plan.bundle) {
    onStage("metadata");
    outcomes.push(await uploadItems([plan.bundle], dependencies.uploads, control, onProgress, options));
  }
  if (plan.files.length > 0 && outcomes.every((outcome) => outcome.outcome === "completed")) {
    onStage("files");
    outcomes.push(await uploadItems(plan.files, dependencies.uploads, control, onProgress, options));
  }
  const outcome = combineOutcomes(outcomes);
  await learnFromUpload(outcome, 3, dependencies.performance);
  if (outcome.outcome === "completed") {
    await dependencies.runState.clear();
    return counts(outcome);
  }
  if (outcome.outcome === "aborted") {
    await dependencies.runState.clear();
    throw new SyncAbortedError();
  }
  const done = outcome.uploadedFiles + outcome.skippedFiles;
  const cause = outcome.fatal ?? outcome.failures[0] ?? null;
  const errorClass = cause?.errorClass ?? "fatal";
  await dependencies.runState.write(state("interrupted", total - done, errorClass));
  throw new SyncInterruptedError({
    errorClass,
    failedFiles: outcome.failures,
    remainingFiles: total - done,
    doneFiles: done,
    totalFiles: total,
    detail: cause ? messageOf(cause.error) : "unknown error",
  });
}

export interface ManifestUpdate {
  /** The highest revision this device has seen: the new one counts on from it too. */
  seen?: number;
  /** The manifest's id as this device knows it, for a drive whose name search lags. */
  knownId?: string | null;
  /** Refuse a manifest sealed without its name. */
  boundOnly?: boolean;
  /** Record that every object on the drive is bound to its name. */
  namesBound?: boolean;
}

/**
 * Writes the manifest that tells other devices something new is on the drive, over the oldest
 * copy of its name, and removes any other copy once it is folded in. The revision counts on from
 * the highest this device has seen too, so a manifest that could not be read never sets it back.
 * Never fails the push. Answers the revision, the file and the time written.
 */
export async function updateSyncManifest(
  client: DriveClient,
  token: string,
  key: CryptoKey,
  checkpoints: CheckpointMap,
  options: ManifestUpdate = {},
): Promise<{ revision: number; fileId: string; at: string } | null> {
  try {
    const { manifest, fileId, duplicates } = await readSyncManifest(client, token, key, options);
    const device = await commandData(commands.getDeviceInfo());
    const now = new Date();
    const next = nextSyncManifest(manifest, device, syncManifestStats(checkpoints.all()), now);
    next.revision = nextManifestRevision(manifest, manifest === null && fileId !== null, options.seen ?? 0, now.getTime());
    if (options.namesBound) next.namesBound = true;
    const written = await writeSyncManifest(client, token, key, next, fileId);
    // A copy left over is folded in again by the next read, and removed by the next write.
    for (const id of duplicates) await client.deleteFile(token, id).catch(() => {});
    return { revision: next.revision, fileId: written, at: next.lastSyncedAt };
  } catch {
    return null;
  }
}

function pushSources(provider: string, namesBound: () => boolean = () => false): PushSources {
  return {
    listDirtyRows: (table, since) => DIRTY_LISTS[table](since),
    listPendingFiles: () => commandData(commands.listSyncPendingFiles(provider, SYNC_POLICY.scope)),
    readFile: readLocalFile,
    deviceId: async () => (await commandData(commands.getDeviceInfo())).deviceId,
    namesBound,
  };
}

/** The pre-flight of the next push, for the dialog that shows it before a run. */
export async function runSyncPreflight(provider: string): Promise<SyncPreflightReport> {
  const settings = syncSettings(provider);
  const since = await pushCursorFor(provider, settings);
  return preflight(provider, settings, getDriveClient(provider), () => getAccessToken(provider), since);
}

function preflight(provider: string, settings: SyncSettings, client: DriveClient, token: () => Promise<string>, since: string) {
  return runPreflight({
    getLocalSummary: () => commandData(commands.getSyncLocalSummary(provider, since, SYNC_POLICY.scope)),
    getQuota: async () => client.getStorageQuota(await token()),
    getThroughput: async () => readThroughput(await settings.get("perf").catch(() => null)),
  });
}

export async function runPush(
  run: RunContext,
  since: string,
  seenFloor = 0,
  driveHasManifest = true,
): Promise<{ pushed: number; skipped: number; manifest: SeenManifest | null }> {
  const { provider, settings, client, key, control } = run;
  assertPreflightFits(await preflight(provider, settings, client, run.token, since));
  // Rows carry whole seconds: an edit later in this same second, after the listing, has the
  // cursor's own time, so the cursor is kept one second back to list it again next time.
  const cursor = formatPushCursor(Date.now() - 1000);
  const checkpoints = await loadCheckpointMap(provider);
  SyncRunRegistry.setPhase(provider, "uploading");
  // A drive not yet known bound to its names is bound before the uploads: the objects this
  // device can vouch for are sealed again for their names, and once every one is, this push's
  // bundle goes up whole and says the drive is bound (so that a device restoring it refuses a
  // name-less blob even when the manifest is gone). Never fails the push; the next one tries again.
  let bindsNow = false;
  if (!run.names.bound) {
    bindsNow = await sealNamelessObjects(run, checkpoints).catch((error: unknown) => {
      if (control.isAborted()) throw new SyncAbortedError();
      console.warn(`[Sync] Could not seal the drive's older objects for their names: ${messageOf(error)}`);
      return false;
    });
    if (bindsNow) {
      run.names.bound = true;
      await settings.set("names-bound", "1");
    }
  }
  const counts = await pushLocalChanges(
    bindsNow ? "" : since,
    {
      uploads: {
        client,
        getToken: run.token,
        encrypt: (bytes, name) => sealBlob(key, bytes, name),
        checkpoints,
        listRemote: async () => {
          const names = new Map<string, string>();
          for (const file of await client.listAllFiles(await run.token())) if (!names.has(file.name)) names.set(file.name, file.id);
          return names;
        },
        onUnanswered: (path) => noteUnansweredUpload(provider, path),
      },
      sources: pushSources(provider, () => run.names.bound),
      performance: { load: () => settings.get("perf"), save: (text) => settings.set("perf", text) },
      runState: { write: (text) => settings.set("run-state", text), clear: () => settings.delete("run-state") },
    },
    control,
    (progress) => SyncRunRegistry.setProgress(provider, progress),
    {},
    (stage) => SyncRunRegistry.setStage(provider, stage),
  );
  await settings.set("push-cursor", cursor);
  await settings.set("pushed-bundle-version", PUSHED_BUNDLE_VERSION_TEXT);
  // Creates an earlier run sent without an answer may have been stored after this push listed
  // the drive; a name that is now there twice keeps the copy this push recorded. Never fails the push.
  await settleUnansweredCreates(provider, {
    client,
    token: run.token,
    remoteIdOf: (path) => checkpoints.get(path)?.remoteId ?? null,
    sleep: (ms) => control.sleep(ms),
  }).catch((error: unknown) => console.warn(`[Sync] Could not check names sent without an answer: ${messageOf(error)}`));
  let manifest: SeenManifest | null = null;
  // A push that had nothing to send still marks a drive without a manifest as set up: else a
  // drive backed up from an empty library holds only the salt, and a second device is offered
  // a new backup (with a mode or passphrase of its own) instead of joining this one.
  if (counts.uploadedFiles > 0 || !driveHasManifest || bindsNow) {
    const seen = Math.max(seenFloor, parseSeenRevision(await settings.get("manifest-seen").catch(() => null)));
    const written = await updateSyncManifest(client, await run.token(), key, checkpoints, {
      seen,
      knownId: await settings.get("manifest-id"),
      boundOnly: run.names.bound && !bindsNow,
      namesBound: run.names.bound,
    });
    if (written) {
      manifest = { revision: written.revision, by: (await commandData(commands.getDeviceInfo())).deviceId, at: written.at };
      await settings.set("manifest-id", written.fileId);
    }
  }
  return { pushed: counts.uploadedFiles, skipped: counts.skippedFiles, manifest };
}

// One sync run for one provider: pull what other devices wrote, then push what changed here.
// The back end only lists, merges and records; every decision of a run is made here.
import type { SyncBundleRows, SyncRecordDto } from "../../ipc/bindings";
import { commands } from "../../ipc/client";
import { call } from "../commandCall";
import { getDriveClient, PageTokens, type DriveChange, type DriveClient } from "../drive/driveClient";
import { getAccessToken } from "../drive/accessTokens";
import { decryptBlob, encryptBlob, sha256Hex } from "../formats/e2ee";
import {
  buildMetadataBundle,
  encodeMetadataBundle,
  metadataBundlePath,
  nextManifestRevision,
  nextSyncManifest,
  readSyncManifest,
  SYNCED_TABLES,
  syncManifestStats,
  unsendableRow,
  writeSyncManifest,
  type BundleTables,
  type SyncedTable,
} from "../formats/metadataBundle";
import { SyncKeyCache } from "../formats/syncKeys";
import { markReportDecided } from "../../shell";
import { reportSyncFailure } from "../run/errorClasses";
import { SyncRunRegistry, type SyncRunControl, type SyncRunStage } from "../run/runRegistry";
import { noteUnansweredUpload, settleUnansweredCreates } from "./duplicateNames";
import { readLocalFile, writeLocalFiles, type LocalFileWrite } from "./localFiles";
import { assertPreflightFits, learnFromUpload, readThroughput, runPreflight, type SyncPreflightReport } from "./preflight";
import { DEFAULT_RETRY, withSyncRetry } from "./retry";
import { writeBatcher } from "./writeBatches";
import { messageOf, NeedsUnlockError, SyncAbortedError, SyncInterruptedError } from "./runErrors";
import {
  parseForcePushState,
  parsePullState,
  parseSeenRevision,
  REMOTE_PROGRESS_SETTINGS,
  syncSettings,
  type ForcePushState,
  type SyncSettings,
} from "./runSettings";
import {
  clearDrive,
  downloadChanges,
  uploadItems,
  type LegacyRowTable,
  type SyncDownloadDeps,
  type SyncUploadDeps,
  type SyncUploadItem,
  type SyncUploadOutcome,
  type SyncUploadProgress,
  type TransferControl,
  UnusableObjectError,
} from "./transfers";

export type SyncMode = "sync" | "pull-only" | "force-pull" | "force-push";

export const PUSHED_BUNDLE_VERSION_TEXT = "2";

/** What a run carries: originals, never thumbnails. */
export const SYNC_POLICY = {
  id: "full",
  scope: { includeOriginals: true, includeThumbnails: false },
  pulledFilePrefixes: ["images/"],
} as const;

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
}

export interface CheckpointMap {
  get(path: string): SyncRecordDto | undefined;
  all(): SyncRecordDto[];
  put(record: SyncRecordDto): Promise<void>;
  putMany(records: SyncRecordDto[]): Promise<void>;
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
  personas: (since) => call(commands.listDirtyPersonas(since)),
  source_images: (since) => call(commands.listDirtySourceImages(since)),
  prompt_chunks: (since) => call(commands.listDirtyPromptChunks(since)),
  persona_source_image_mappings: (since) => call(commands.listDirtyPersonaSourceImageMappings(since)),
  template_folders: (since) => call(commands.listDirtyTemplateFolders(since)),
  prompt_templates: (since) => call(commands.listDirtyPromptTemplates(since)),
  tag_translations: (since) => call(commands.listDirtyTagTranslations(since)),
};

const ROW_UPSERTS: Record<LegacyRowTable, (row: never) => Promise<unknown>> = {
  personas: (row) => call(commands.upsertSyncedPersona(row)),
  source_images: (row) => call(commands.upsertSyncedSourceImage(row)),
  prompt_chunks: (row) => call(commands.upsertSyncedPromptChunk(row)),
  persona_source_image_mappings: (row) => call(commands.upsertSyncedPersonaSourceImageMapping(row)),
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
    const encoded = await encodeMetadataBundle(buildMetadataBundle(deviceId, tables, writtenAt));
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

export async function loadCheckpointMap(provider: string): Promise<CheckpointMap> {
  const records = await call(commands.listSyncRecords(provider));
  const map = new Map<string, SyncRecordDto>(records.map((record) => [record.path, { ...record, sizeBytes: record.sizeBytes ?? 0 }]));
  return {
    get: (path) => map.get(path),
    all: () => [...map.values()],
    put: async (record) => {
      await call(commands.upsertSyncRecord(provider, record));
      map.set(record.path, record);
    },
    putMany: async (records) => {
      await call(commands.upsertSyncRecords(provider, records));
      for (const record of records) map.set(record.path, record);
    },
  };
}

/**
 * Writes the manifest that tells other devices something new is on the drive. The revision
 * counts on from the highest this device has seen too, so a manifest that could not be read
 * never sets it back. Never fails the push.
 */
export async function updateSyncManifest(
  client: DriveClient,
  token: string,
  key: CryptoKey,
  checkpoints: CheckpointMap,
  seenRevision = 0,
): Promise<number | null> {
  try {
    const { manifest, fileId } = await readSyncManifest(client, token, key);
    const device = await call(commands.getDeviceInfo());
    const now = new Date();
    const next = nextSyncManifest(manifest, device, syncManifestStats(checkpoints.all()), now);
    next.revision = nextManifestRevision(manifest, manifest === null && fileId !== null, seenRevision, now.getTime());
    await writeSyncManifest(client, token, key, next, fileId);
    return next.revision;
  } catch {
    return null;
  }
}

interface RunContext {
  provider: string;
  control: SyncRunControl;
  key: CryptoKey;
  client: DriveClient;
  settings: SyncSettings;
  token: () => Promise<string>;
  mode: SyncMode;
  unreadable: string[];
}

const retryOnce = <T>(run: RunContext, operation: () => Promise<T>) =>
  withSyncRetry(operation, { ...DEFAULT_RETRY, sleep: (ms) => run.control.sleep(ms), shouldStop: () => run.control.isAborted() });

function pushSources(provider: string): PushSources {
  return {
    listDirtyRows: (table, since) => DIRTY_LISTS[table](since),
    listPendingFiles: () => call(commands.listSyncPendingFiles(provider, SYNC_POLICY.scope)),
    readFile: readLocalFile,
    deviceId: async () => (await call(commands.getDeviceInfo())).deviceId,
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
    getLocalSummary: () => call(commands.getSyncLocalSummary(provider, since, SYNC_POLICY.scope)),
    getQuota: async () => client.getStorageQuota(await token()),
    getThroughput: async () => readThroughput(await settings.get("perf").catch(() => null)),
  });
}

async function runPush(
  run: RunContext,
  since: string,
  seenFloor = 0,
  driveHasManifest = true,
): Promise<{ pushed: number; skipped: number; manifestRevision: number | null }> {
  const { provider, settings, client, key, control } = run;
  assertPreflightFits(await preflight(provider, settings, client, run.token, since));
  // Rows carry whole seconds: an edit later in this same second, after the listing, has the
  // cursor's own time, so the cursor is kept one second back to list it again next time.
  const cursor = formatPushCursor(Date.now() - 1000);
  const checkpoints = await loadCheckpointMap(provider);
  SyncRunRegistry.setPhase(provider, "uploading");
  const counts = await pushLocalChanges(
    since,
    {
      uploads: {
        client,
        getToken: run.token,
        encrypt: (bytes, name) => encryptBlob(key, bytes, name),
        checkpoints,
        listRemote: async () => {
          const names = new Map<string, string>();
          for (const file of await client.listAllFiles(await run.token())) if (!names.has(file.name)) names.set(file.name, file.id);
          return names;
        },
        onUnanswered: (path) => noteUnansweredUpload(provider, path),
      },
      sources: pushSources(provider),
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
  let manifestRevision: number | null = null;
  // A push that had nothing to send still marks a drive without a manifest as set up: else a
  // drive backed up from an empty library holds only the salt, and a second device is offered
  // a new backup (with a mode or passphrase of its own) instead of joining this one.
  if (counts.uploadedFiles > 0 || !driveHasManifest) {
    const seen = Math.max(seenFloor, parseSeenRevision(await settings.get("manifest-seen").catch(() => null)));
    manifestRevision = await updateSyncManifest(client, await run.token(), key, checkpoints, seen);
  }
  return { pushed: counts.uploadedFiles, skipped: counts.skippedFiles, manifestRevision };
}

function bundleRows(tables: BundleTables): SyncBundleRows {
  return {
    personas: tables.personas,
    sourceImages: tables.source_images,
    promptChunks: tables.prompt_chunks,
    personaSourceImageMappings: tables.persona_source_image_mappings,
    templateFolders: tables.template_folders,
    promptTemplates: tables.prompt_templates,
    tagTranslations: tables.tag_translations,
  } as SyncBundleRows;
}

/**
 * Pulled files checkpointed in one command at most, and how long the first of them waits for
 * others. Those written while the metadata is applied all come at once after it.
 */
const PULLED_FILE_BATCH = 128;
const PULLED_FILE_BATCH_WAIT_MS = 50;

/**
 * Pulled files written in one call at most, by count and by bytes (a larger file goes alone),
 * how long the first of them waits for others when the calls in flight leave room, and how many
 * calls are in flight: the shell answers each on a thread of its own (of four, one left for
 * its other calls), and one call's files are written one after another.
 */
const PULLED_WRITE_BATCH = 8;
const PULLED_WRITE_BATCH_BYTES = 4 * 1024 * 1024;
const PULLED_WRITE_BATCH_WAIT_MS = 5;
const PULLED_WRITES_IN_FLIGHT = 3;

/**
 * Whether the back end refused what an object holds (a row its readers or constraints turn
 * down, text that is no JSON) rather than failed for a reason of its own (a busy or full store).
 */
function refusesContent(error: unknown): boolean {
  if (error instanceof SyntaxError) return true;
  const text = messageOf(error);
  return (
    text.startsWith("invalid input: ") ||
    text.startsWith("invalid args ") ||
    text.startsWith("not found: ") ||
    /^database error: .*constraint failed/.test(text)
  );
}

/**
 * Whether a pulled file could not be written for its own name: a folder or a file already holds
 * the place (or its parent's), or a segment is longer than a file name can be. A full disk or a
 * read-only folder fails every file and stays a failure of the pull.
 */
function refusesPath(error: unknown): boolean {
  const text = messageOf(error);
  // The shell's own refusal of a name it cannot resolve under the data folder (one too long for
  // the system) reads "forbidden path"; a safe pulled name never leaves the folder.
  return /\(os error (17|20|21|36|40)\)$/.test(text) || text.includes("invalid path: ") || text.includes("forbidden path: ");
}

/** Runs `take`; a failure `isObjectFault` says is the object's own becomes an UnusableObjectError. */
async function objectFault<T>(take: () => Promise<T>, isObjectFault: (error: unknown) => boolean): Promise<T> {
  try {
    return await take();
  } catch (error) {
    throw isObjectFault(error) ? new UnusableObjectError(error) : error;
  }
}

function downloadDeps(run: RunContext, checkpoints: CheckpointMap): SyncDownloadDeps {
  const { provider, key, client } = run;
  // Both skip tests see the checkpoints as they were when the pull began.
  const atStart = new Map(checkpoints.all().map((record) => [record.path, record]));
  const ignore = () => {};
  // Pulled files' checkpoints go several to a command; a batch that is refused (a file gone
  // meanwhile) is saved one by one, so that only that file goes without.
  const pulledFiles = writeBatcher<SyncRecordDto>(
    async (records) => {
      try {
        await call(commands.recordPulledFiles(provider, records));
      } catch {
        for (const { path, contentSha256, remoteId } of records) {
          await call(commands.recordPulledFile(provider, path, contentSha256, remoteId)).catch(ignore);
        }
      }
    },
    { max: PULLED_FILE_BATCH, waitMs: PULLED_FILE_BATCH_WAIT_MS },
  );
  // The files themselves go several to a call too; each is checkpointed only after its call answered.
  const pulledWrites = writeBatcher<LocalFileWrite>(writeLocalFiles, {
    max: PULLED_WRITE_BATCH,
    waitMs: PULLED_WRITE_BATCH_WAIT_MS,
    inFlight: PULLED_WRITES_IN_FLIGHT,
    maxWeight: PULLED_WRITE_BATCH_BYTES,
    weigh: (file) => file.bytes.length,
  });
  return {
    client,
    getToken: run.token,
    sleep: (ms) => run.control.sleep(ms),
    decrypt: (sealed, name) => decryptBlob(key, sealed, name),
    applyBundle: (bundle) => objectFault(() => call(commands.applySyncBundle(bundleRows(bundle.tables))), refusesContent),
    applyRow: (table, bytes) =>
      objectFault(async () => {
        const row: unknown = JSON.parse(new TextDecoder().decode(bytes));
        const why = unsendableRow(row);
        if (why !== null) throw new UnusableObjectError(new Error(why));
        await ROW_UPSERTS[table](row as never);
      }, refusesContent),
    // A call that fails writes the files before the failing one; each of its files is written
    // again alone, so that only the file at fault fails.
    writeFile: (path, bytes) =>
      pulledWrites.add({ path, bytes }).catch(() => objectFault(() => writeLocalFiles([{ path, bytes }]), refusesPath)),
    recordRow: async (path, bytes, remoteId) => {
      const contentSha256 = await sha256Hex(bytes);
      await call(
        commands.upsertSyncRecord(provider, { path, sizeBytes: bytes.length, contentSha256, localMtimeSecs: null, remoteId }),
      ).catch(ignore);
    },
    recordFile: async (file) => {
      await pulledFiles.add({ ...file, localMtimeSecs: null }).catch(ignore);
    },
    isRecorded: (path, remoteId) => atStart.get(path)?.remoteId === remoteId,
    isUnchanged: async (path, remoteId, bytes) => {
      const record = atStart.get(path);
      return record !== undefined && record.remoteId === remoteId && record.contentSha256 === (await sha256Hex(bytes));
    },
    onUnreadable: (path, error) => {
      run.unreadable.push(path);
      const failure = new Error(`skipped an unreadable object on the drive (${path}): ${messageOf(error)}`);
      reportSyncFailure(failure, "sync.run", provider, { mode: run.mode });
    },
  };
}

/**
 * Checkpoints whose object is gone from the drive (another device's force push deleted it)
 * lose their remote id and time, so the file counts as pending and goes up again. When this
 * device's own bundle is among them, the next push sends a full snapshot again.
 */
async function markGone(run: RunContext, checkpoints: CheckpointMap, gone: (remoteId: string) => boolean): Promise<void> {
  const ownBundle = metadataBundlePath((await call(commands.getDeviceInfo())).deviceId);
  for (const record of checkpoints.all()) {
    if (record.remoteId === null || !gone(record.remoteId)) continue;
    await checkpoints.put({ ...record, localMtimeSecs: null, remoteId: null });
    if (record.path === ownBundle) await run.settings.delete("push-cursor");
  }
}

async function pullChanges(run: RunContext, force: boolean): Promise<{ rows: number; files: number; fullPull: boolean }> {
  const { provider, settings, client, control } = run;
  const checkpoints = await loadCheckpointMap(provider);
  const deps = downloadDeps(run, checkpoints);
  const progress = (pull: unknown) => SyncRunRegistry.setPullProgress(provider, pull);
  if (force) await settings.delete("pull-cursor");
  const cursor = await settings.get("pull-cursor");
  if (!cursor) {
    const stored = parsePullState(await settings.get("pull-state"));
    const forced = force || stored?.force === true;
    await settings.set("pull-state", JSON.stringify({ force: forced, startedAt: stored?.startedAt ?? new Date().toISOString() }));
    // The start token comes before the listing, so nothing written meanwhile is missed next time.
    const start = await retryOnce(run, async () => client.getStartCursor(await run.token()));
    const files = await retryOnce(run, async () => client.listAllFiles(await run.token()));
    const listed = new Set(files.map((file) => file.id));
    await markGone(run, checkpoints, (remoteId) => !listed.has(remoteId));
    const changes: DriveChange[] = files.map((file) => ({ fileId: file.id, removed: false, file }));
    const counts = await downloadChanges(changes, deps, control, progress, { skipRecorded: !forced, skipUnchanged: !forced });
    await settings.set("pull-cursor", start);
    await settings.delete("pull-state");
    return { rows: counts.rows, files: counts.files, fullPull: true };
  }
  const deviceId = (await call(commands.getDeviceInfo())).deviceId;
  let pageToken = cursor;
  let newStart: string | null = null;
  let rows = 0;
  let files = 0;
  const tokens = new PageTokens("Drive changes.list");
  for (;;) {
    tokens.next(pageToken);
    const page = await retryOnce(run, async () => client.getChangesPage(await run.token(), pageToken));
    const removed = new Set(page.changes.filter((change) => change.removed).map((change) => change.fileId));
    if (removed.size > 0) await markGone(run, checkpoints, (remoteId) => removed.has(remoteId));
    const counts = await downloadChanges(page.changes, deps, control, progress, { skipUnchanged: true, skipBundleOf: deviceId });
    rows += counts.rows;
    files += counts.files;
    if (page.newStartPageToken) newStart = page.newStartPageToken;
    if (!page.nextPageToken) break;
    pageToken = page.nextPageToken;
  }
  if (newStart) await settings.set("pull-cursor", newStart);
  return { rows, files, fullPull: false };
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

// The pull half of a run: what other devices wrote, read from the drive's changes, opened,
// merged by the back end and written, each pulled file checkpointed behind its write.
import type { SyncBundleRows, SyncRecordDto } from "../../ipc/bindings";
import { commands } from "../../ipc/client";
import { commandData } from "../commandData";
import { PageTokens, type DriveChange, type DriveFile } from "../drive/driveClient";
import { ENCRYPTION_OVERHEAD_BYTES, openBlob, sha256Hex } from "../formats/e2ee";
import { metadataBundlePath, unsendableRow, type BundleTables } from "../formats/metadataBundle";
import { reportSyncFailure } from "../run/errorClasses";
import { SyncRunRegistry } from "../run/runRegistry";
import { isFileExistsText, readLocalFile, writeLocalFiles, type LocalFileWrite } from "./localFiles";
import { writeBatcher } from "./writeBatches";
import { isDiskFullText, LocalDiskFullError, messageOf } from "./runErrors";
import { parsePullState } from "./runSettings";
import {
  downloadChanges,
  isSafePulledPath,
  KeptOriginalError,
  PULLED_FILE_PREFIXES,
  type DownloadCounts,
  type LegacyRowTable,
  type SyncDownloadDeps,
  UnusableObjectError,
} from "./download";
import { CheckpointMap, RunContext, SYNC_POLICY, loadCheckpointMap, retryOnce } from "./runContext";

const ROW_UPSERTS: Record<LegacyRowTable, (row: never) => Promise<unknown>> = {
  personas: (row) => commandData(commands.upsertSyncedPersona(row)),
  source_images: (row) => commandData(commands.upsertSyncedSourceImage(row)),
  prompt_chunks: (row) => commandData(commands.upsertSyncedPromptChunk(row)),
  persona_source_image_mappings: (row) => commandData(commands.upsertSyncedPersonaSourceImageMapping(row)),
};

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
 * others.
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

/**
 * The checkpoint that sends this device's original back over an object that does not hold it:
 * no file's hash, and no modification time, so the next push counts the file as pending and
 * writes it over that object.
 */
const PUT_BACK_SHA256 = "0".repeat(64);

/** Runs `take`; a failure `isObjectFault` says is the object's own becomes an UnusableObjectError. */
async function objectFault<T>(take: () => Promise<T>, isObjectFault: (error: unknown) => boolean): Promise<T> {
  try {
    return await take();
  } catch (error) {
    throw isObjectFault(error) ? new UnusableObjectError(error) : error;
  }
}

function downloadDeps(run: RunContext, checkpoints: CheckpointMap, ownBundle: string): SyncDownloadDeps {
  const { provider, key, client } = run;
  // Both skip tests see the checkpoints as they were when the pull began.
  const atStart = new Map(checkpoints.all().map((record) => [record.path, record]));
  const ignore = () => {};
  // Pulled files' checkpoints go several to a command; a batch that is refused (a file gone
  // meanwhile) is saved one by one, so that only that file goes without.
  const pulledFiles = writeBatcher<SyncRecordDto>(
    async (records) => {
      try {
        await commandData(commands.recordPulledFiles(provider, records));
      } catch {
        for (const { path, contentSha256, remoteId } of records) {
          await commandData(commands.recordPulledFile(provider, path, contentSha256, remoteId)).catch(ignore);
        }
      }
    },
    { max: PULLED_FILE_BATCH, waitMs: PULLED_FILE_BATCH_WAIT_MS },
  );
  // The files themselves go several to a call too, each checkpointed only after its call answered.
  // A pulled original is only ever created, never written over one that is here: an original
  // never changes once imported, whatever the drive holds under its name.
  const pulledWrites = writeBatcher<LocalFileWrite>((files) => writeLocalFiles(files, { createNew: true }), {
    max: PULLED_WRITE_BATCH,
    waitMs: PULLED_WRITE_BATCH_WAIT_MS,
    inFlight: PULLED_WRITES_IN_FLIGHT,
    maxWeight: PULLED_WRITE_BATCH_BYTES,
    weigh: (file) => file.bytes.length,
  });
  const localOriginal = (path: string) => readLocalFile(path).catch(() => null);
  const kept = (path: string, remoteId: string, why: string) => {
    run.kept.push(path);
    console.warn(`[Sync] Kept this device's original ${path}: the drive's object ${remoteId} ${why}`);
  };
  /**
   * One pulled file written alone: found here already and compared (the call that failed may
   * have written it before its failure; a full disk has no room for a second copy), or created.
   */
  const writeAlone = async (path: string, bytes: Uint8Array, remoteId: string) => {
    let local = await localOriginal(path);
    if (local === null) {
      try {
        await writeLocalFiles([{ path, bytes }], { createNew: true });
        return;
      } catch (error) {
        const text = messageOf(error);
        if (isDiskFullText(text)) throw new LocalDiskFullError(error);
        if (!isFileExistsText(text)) throw refusesPath(error) ? new UnusableObjectError(error) : error;
      }
      local = await localOriginal(path);
      if (local === null) throw new UnusableObjectError(new Error(`${path}: a folder or another non-file holds its place`));
    }
    const [mine, theirs] = await Promise.all([sha256Hex(local), sha256Hex(bytes)]);
    if (mine === theirs) return;
    // The copy here changed since it was recorded, and the drive holds what was recorded: mended.
    if (atStart.get(path)?.contentSha256 === theirs) {
      await writeLocalFiles([{ path, bytes }]);
      return;
    }
    // Sealed for its name, so a device holding the key wrote it there: which of the two copies
    // was imported cannot be told here, so neither is sent over the other.
    kept(path, remoteId, "holds other bytes");
    throw new KeptOriginalError(path);
  };
  return {
    client,
    getToken: run.token,
    sleep: (ms) => run.control.sleep(ms),
    decrypt: async (sealed, name) => {
      const opened = await openBlob(key, sealed, name, run.names.bound);
      (opened.bound ? run.names.sealedForName : run.names.nameless).add(name);
      return opened;
    },
    namesBound: () => run.names.bound,
    onNamesBound: async () => {
      if (run.names.bound) return;
      run.names.bound = true;
      await run.settings.set("names-bound", "1");
    },
    applyBundle: (bundle) => objectFault(() => commandData(commands.applySyncBundle(bundleRows(bundle.tables))), refusesContent),
    applyRow: (table, bytes) =>
      objectFault(async () => {
        const row: unknown = JSON.parse(new TextDecoder().decode(bytes));
        const why = unsendableRow(row);
        if (why !== null) throw new UnusableObjectError(new Error(why));
        await ROW_UPSERTS[table](row as never);
      }, refusesContent),
    // A call that fails writes the files before the failing one; each of its files is written
    // again alone, so that only the file at fault fails.
    writeFile: (path, bytes, remoteId) => pulledWrites.add({ path, bytes }).catch(() => writeAlone(path, bytes, remoteId)),
    // An object that does not open, or opens only without its name on a bound drive, stands in
    // no device's name: the original here goes back over it with the next push.
    keepOriginal: async (path, remoteId) => {
      const local = await localOriginal(path);
      if (local === null) return false;
      await checkpoints.put({ path, sizeBytes: local.length, contentSha256: PUT_BACK_SHA256, localMtimeSecs: null, remoteId });
      kept(path, remoteId, "is not sealed for its name, and gets the original back");
      return true;
    },
    recordRow: async (path, bytes, remoteId) => {
      const contentSha256 = await sha256Hex(bytes);
      // The drive holds other library data under this device's name than it sent last (an older
      // copy put back): what it took in from it is merged, and the next push sends every row again.
      if (path === ownBundle && atStart.get(path)?.contentSha256 !== contentSha256) await run.settings.delete("push-cursor");
      await commandData(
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
    onHeldBack: (path, error) => {
      run.heldBack.push(path);
      console.warn(`[Sync] The drive would not hand over ${path} this time: ${messageOf(error)}`);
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
  const ownBundle = metadataBundlePath((await commandData(commands.getDeviceInfo())).deviceId);
  for (const record of checkpoints.all()) {
    if (record.remoteId === null || !gone(record.remoteId)) continue;
    await checkpoints.put({ ...record, localMtimeSecs: null, remoteId: null });
    if (record.path === ownBundle) await run.settings.delete("push-cursor");
  }
}

/**
 * Fetches again the originals of live rows that are not on this device while the drive holds
 * them: a row another device brought back (deleted here, edited there later) has a file this
 * device removed, and the drive's object of it never changed, so no change or skip would bring
 * it. Its object is the one its checkpoint names, else the one the drive lists under its name.
 */
async function pullMissingOriginals(
  run: RunContext,
  checkpoints: CheckpointMap,
  deps: SyncDownloadDeps,
  listing: readonly DriveFile[] | null,
  progress: (pull: unknown) => void,
): Promise<DownloadCounts | null> {
  const { provider, client, control } = run;
  // What this pull already met and could not take is not fetched a second time.
  const met = new Set([...run.unreadable, ...run.kept, ...run.heldBack]);
  const missing = (await commandData(commands.listSyncMissingFiles(provider, SYNC_POLICY.scope))).filter(
    (path) => isSafePulledPath(path) && !met.has(path),
  );
  if (missing.length === 0) return null;
  const known = new Map<string, string>();
  for (const path of missing) {
    const remoteId = checkpoints.get(path)?.remoteId;
    if (remoteId) known.set(path, remoteId);
  }
  if (known.size < missing.length) {
    const files = listing ?? (await retryOnce(run, async () => client.listAllFiles(await run.token())));
    const wanted = new Set(missing);
    for (const file of files) if (wanted.has(file.name) && !known.has(file.name)) known.set(file.name, file.id);
  }
  const changes: DriveChange[] = [...known].map(([name, id]) => ({ fileId: id, removed: false, file: { id, name } }));
  return changes.length > 0 ? downloadChanges(changes, deps, control, progress) : null;
}

export async function pullChanges(run: RunContext, force: boolean): Promise<{ rows: number; files: number; fullPull: boolean }> {
  const { provider, settings, client, control } = run;
  const checkpoints = await loadCheckpointMap(provider);
  const deviceId = (await commandData(commands.getDeviceInfo())).deviceId;
  const ownBundle = metadataBundlePath(deviceId);
  const deps = downloadDeps(run, checkpoints, ownBundle);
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
    const again = await pullMissingOriginals(run, checkpoints, deps, files, progress);
    await settings.set("pull-cursor", start);
    await settings.delete("pull-state");
    return { rows: counts.rows, files: counts.files + (again?.files ?? 0), fullPull: true };
  }
  // The object a record names, at the size the record's bytes are sealed to.
  const recorded = (record: SyncRecordDto | undefined, file: DriveFile) =>
    record?.remoteId === file.id && file.size === record.sizeBytes + ENCRYPTION_OVERHEAD_BYTES;
  // This device's own bundle as it last sent it is no news; any other object under its name is
  // taken in like another device's. Nor is a picture whose object is the one this device sent or
  // pulled: an original never changes once imported, so its object is never written over in
  // place. Without this the run after a push would fetch back every picture that push sent.
  const ownRecord = checkpoints.get(ownBundle);
  const held = ({ file }: DriveChange) => {
    if (!file) return false;
    if (file.name === ownBundle) return recorded(ownRecord, file);
    if (!PULLED_FILE_PREFIXES.some((prefix) => file.name.startsWith(prefix))) return false;
    const record = checkpoints.get(file.name);
    return record?.contentSha256 !== PUT_BACK_SHA256 && recorded(record, file);
  };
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
    const changes = page.changes.filter((change) => !held(change));
    const counts = await downloadChanges(changes, deps, control, progress, { skipUnchanged: true });
    rows += counts.rows;
    files += counts.files;
    if (page.newStartPageToken) newStart = page.newStartPageToken;
    if (!page.nextPageToken) break;
    pageToken = page.nextPageToken;
  }
  const again = await pullMissingOriginals(run, checkpoints, deps, null, progress);
  if (newStart) await settings.set("pull-cursor", newStart);
  return { rows, files: files + (again?.files ?? 0), fullPull: false };
}

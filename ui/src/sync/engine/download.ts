// The download pool of a run: what a pull found on the drive, classified, fetched, opened and
// applied with at most `concurrency` downloads in flight, written and checkpointed behind them.
import type { DriveChange, DriveClient } from "../drive/driveClient";
import { isNotFoundError } from "../drive/errors";
import { ENCRYPTION_OVERHEAD_BYTES, sha256Hex, type OpenedBlob } from "../formats/e2ee";
import { bundleDeviceId, LEGACY_ROW_TABLES, parseMetadataBundle, SYNCED_TABLES, type MetadataBundle } from "../formats/metadataBundle";
import { type SyncErrorClass } from "../run/errorClasses";
import { LocalDiskFullError, messageOf, SyncAbortedError, SyncPullError, UnreadableBundleError } from "./runErrors";
import { DEFAULT_RETRY, withSyncRetry, type RetryTiming } from "./retry";
import { SyncTransferProgress, Timing, TransferControl, errorClassOf, runWorkers } from "./transferWorkers";

export interface DownloadOptions extends RetryTiming {
  concurrency: number;
  skipRecorded: boolean;
  skipUnchanged: boolean;
  skipBundleOf: string | null;
}

export const DEFAULT_DOWNLOAD_OPTIONS: DownloadOptions = {
  concurrency: 3,
  ...DEFAULT_RETRY,
  skipRecorded: false,
  skipUnchanged: false,
  skipBundleOf: null,
};

/** The pulled-path rule, the same as the back end's for relative storage paths. */
export function isSafePulledPath(path: string): boolean {
  if (typeof path !== "string" || path.length === 0) return false;
  return path
    .split("/")
    .every(
      (segment) =>
        segment.length > 0 &&
        segment !== "." &&
        segment !== ".." &&
        !segment.endsWith(".") &&
        /^[A-Za-z0-9._-]+$/.test(segment) &&
        !/^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i.test(segment.split(".")[0]!),
    );
}

export interface RemoteEntry {
  path: string;
  remoteId: string;
  /** The stored (sealed) size, when the drive's listing gave it. */
  size?: number;
}

export type LegacyRowTable = (typeof LEGACY_ROW_TABLES)[number];

export interface RemoteFiles {
  bundles: RemoteEntry[];
  rows: Record<LegacyRowTable, RemoteEntry[]>;
  files: RemoteEntry[];
}

export const PULLED_FILE_PREFIXES = ["images/"] as const;

const isPulledFileName = (name: string) => PULLED_FILE_PREFIXES.some((prefix) => name.startsWith(prefix)) && isSafePulledPath(name);

/** Whether a pull takes an object of this name at all: a bundle, a single row or an image file. */
export function takesRemoteName(name: string): boolean {
  return bundleDeviceId(name) !== null || LEGACY_ROW_TABLES.some((table) => name.startsWith(`${table}/`)) || isPulledFileName(name);
}

export function classifyRemoteFiles(changes: readonly DriveChange[], skipBundleOf: string | null): RemoteFiles {
  const seen = new Set<string>();
  const out: RemoteFiles = {
    bundles: [],
    rows: { personas: [], source_images: [], prompt_chunks: [], persona_source_image_mappings: [] },
    files: [],
  };
  for (const change of changes) {
    if (change.removed || !change.file || typeof change.file.name !== "string" || typeof change.file.id !== "string") continue;
    const { name, id, size } = change.file;
    const device = bundleDeviceId(name);
    // Every copy of a bundle's name is taken: which one its device updates cannot be told from
    // the listing, and its rows merge newest first whatever the order. Another name is taken once.
    const seenAs = device !== null ? `${id}\u0000${name}` : name;
    if (seen.has(seenAs)) continue;
    seen.add(seenAs);
    const entry: RemoteEntry = typeof size === "number" ? { path: name, remoteId: id, size } : { path: name, remoteId: id };
    if (device !== null) {
      if (device !== skipBundleOf) out.bundles.push(entry);
      continue;
    }
    const table = LEGACY_ROW_TABLES.find((candidate) => name.startsWith(`${candidate}/`));
    if (table) out.rows[table].push(entry);
    else if (isPulledFileName(name)) out.files.push(entry);
  }
  return out;
}

export interface SyncDownloadDeps extends Timing {
  client: DriveClient;
  getToken: () => Promise<string>;
  /** Opens the sealed bytes stored under the remote name, saying whether they were sealed for it. */
  decrypt: (sealed: Uint8Array, name: string) => Promise<OpenedBlob>;
  /** Whether every object on the drive is known to be sealed for its name (a name-less blob is then refused). */
  namesBound?: () => boolean;
  /** A bundle sealed for its name says the drive is bound. */
  onNamesBound?: () => Promise<void>;
  /**
   * Each of these three throws an UnusableObjectError when the object is what it cannot take;
   * `writeFile` throws a KeptOriginalError when the object would replace an original this
   * device holds with other bytes.
   */
  applyBundle: (bundle: MetadataBundle) => Promise<number>;
  applyRow: (table: LegacyRowTable, bytes: Uint8Array) => Promise<void>;
  writeFile: (path: string, bytes: Uint8Array, remoteId: string) => Promise<void>;
  /**
   * An image object this device cannot take: when it holds the original of that name, it keeps
   * it, sends it back over the object with the next push, and answers true.
   */
  keepOriginal?: (path: string, remoteId: string) => Promise<boolean>;
  recordRow: (path: string, bytes: Uint8Array, remoteId: string) => Promise<void>;
  /** Checkpoints a pulled file once it is written and the pull's metadata is in. */
  recordFile: (file: PulledFileRecord) => Promise<void>;
  isRecorded: (path: string, remoteId: string) => boolean;
  isUnchanged: (path: string, remoteId: string, bytes: Uint8Array) => Promise<boolean>;
  /**
   * An image file or single row this device cannot take (it does not open, or the device
   * refuses it): skipped, never fatal for the rest. Library data (a bundle) never is: it stops the pull.
   */
  onUnreadable?: (path: string, error: unknown) => void;
  /** An image file the drive will not hand over for now: skipped, never fatal for the rest; a later run fetches it again. */
  onHeldBack?: (path: string, error: unknown) => void;
}

export interface DownloadCounts {
  rows: number;
  files: number;
  skipped: number;
  unreadable: number;
  /** The remote names of the objects counted in `unreadable`. */
  unreadableNames: string[];
  /** Image objects refused because this device holds the original of the name, which it keeps. */
  keptNames: string[];
}

/** A pulled file as its checkpoint records it. */
export interface PulledFileRecord {
  path: string;
  sizeBytes: number;
  contentSha256: string;
  remoteId: string;
}

/**
 * What a pulled item leaves to finish after its download: its size, its write (which frees the
 * slot's room and the bytes) and its end (the checkpoint, which may wait longer).
 */
interface PulledTail {
  bytes: number;
  written: Promise<void>;
  done: Promise<void>;
}

/** Pulled files written and checkpointed behind the downloads, per download slot, and their bytes at most. */
const PULL_TAILS_PER_SLOT = 8;
const PULL_TAIL_MAX_BYTES = 32 * 1024 * 1024;

/** A file written while the pull's metadata failed: it gets no checkpoint and does not count. */
class NotRecorded extends Error {
  override name = "NotRecorded";
}

/**
 * An object on the drive that this device cannot take: it does not open (damaged, foreign, or
 * sealed for another name), it is no bundle, or the device refuses what it holds.
 */
export class UnusableObjectError extends Error {
  override name = "UnusableObjectError";
  constructor(readonly original: unknown) {
    super(messageOf(original));
  }
}

/**
 * Reasons the drive gives for refusing the download of one file while it serves the others: a
 * flag that even its owner's acknowledgement did not lift, or the file's own download quota.
 */
const REFUSED_DOWNLOAD_REASONS = new Set(["cannotDownloadAbusiveFile", "downloadQuotaExceeded"]);

const isRefusedDownload = (error: unknown): boolean => {
  if (!(error instanceof Error) || error.name !== "SyncHttpError") return false;
  const { status, reason } = error as { status?: unknown; reason?: unknown };
  return status === 403 && typeof reason === "string" && REFUSED_DOWNLOAD_REASONS.has(reason);
};

/** An image object the drive refused to hand over this time. */
class HeldBackObject extends Error {
  override name = "HeldBackObject";
  constructor(readonly original: unknown) {
    super(messageOf(original));
  }
}

/** An object listed a moment ago that is gone now (another device deleted it): nothing to take. */
class VanishedObject extends Error {
  override name = "VanishedObject";
  constructor(readonly original: unknown) {
    super(messageOf(original));
  }
}

/**
 * An image object refused because this device holds the original of its name, which never
 * changes once imported: the original stays as it is.
 */
export class KeptOriginalError extends Error {
  override name = "KeptOriginalError";
  constructor(readonly path: string) {
    super(`kept this device's own ${path}: the object on the drive does not hold it`);
  }
}

const NAMELESS_ON_BOUND_DRIVE = "it is sealed without its name, on a drive whose objects are all sealed for their names";

export async function downloadChanges(
  changes: readonly DriveChange[],
  deps: SyncDownloadDeps,
  control: TransferControl,
  onProgress: (progress: SyncTransferProgress) => void,
  options: Partial<DownloadOptions> = {},
): Promise<DownloadCounts> {
  const settings = { ...DEFAULT_DOWNLOAD_OPTIONS, ...options };
  const sleep = deps.sleep ?? ((ms: number) => control.sleep(ms));
  const remote = classifyRemoteFiles(changes, settings.skipBundleOf);
  const rowEntries = LEGACY_ROW_TABLES.map((table) => [table, remote.rows[table]] as const);
  const totalItems = remote.bundles.length + rowEntries.reduce((sum, [, list]) => sum + list.length, 0) + remote.files.length;
  const counts: DownloadCounts = { rows: 0, files: 0, skipped: 0, unreadable: 0, unreadableNames: [], keptNames: [] };
  const namesBound = deps.namesBound ?? (() => false);
  let doneItems = 0;
  // The plaintext bytes of the items not taken yet: what a pull stopped now still has to bring.
  let sizesKnown = true;
  let remainingBytes = 0;
  for (const entry of [...remote.bundles, ...rowEntries.flatMap(([, list]) => list), ...remote.files]) {
    if (entry.size === undefined) sizesKnown = false;
    else remainingBytes += Math.max(0, entry.size - ENCRYPTION_OVERHEAD_BYTES);
  }
  let failure: { error: unknown; errorClass: SyncErrorClass } | null = null;
  const halted = () => failure !== null || control.isAborted();
  onProgress({ totalItems, doneItems });

  const fetchOpened = async (entry: RemoteEntry): Promise<OpenedBlob> => {
    let sealed: Uint8Array;
    try {
      sealed = await withSyncRetry(async () => deps.client.downloadBlob(await deps.getToken(), entry.remoteId), {
        ...settings,
        sleep,
        random: deps.random,
        shouldStop: halted,
      });
    } catch (error) {
      if (isNotFoundError(error)) throw new VanishedObject(error);
      throw error;
    }
    try {
      return await deps.decrypt(sealed, entry.path);
    } catch (error) {
      throw new UnusableObjectError(error);
    }
  };

  const fetchPlain = async (entry: RemoteEntry): Promise<Uint8Array> => (await fetchOpened(entry)).plain;

  // An item is done once its handler and the tail it may hand back (a pulled file's write and
  // checkpoint) have ended: the slot starts its next download meanwhile, with a few writes and a
  // few megabytes at most waiting per slot. A written file's checkpoint may wait longer (for the
  // metadata) without holding the slot's room or the file's bytes.
  let tailBytes = 0;
  /** Runs the handler over the list; answers whether every item of it was handled (taken, skipped or set aside). */
  const group = async (list: readonly RemoteEntry[], handle: (entry: RemoteEntry) => Promise<PulledTail | void>): Promise<boolean> => {
    let next = 0;
    let handled = 0;
    const settle = (entry: RemoteEntry, error: unknown | null) => {
      if (error instanceof NotRecorded) return;
      if (error instanceof VanishedObject) {
        counts.skipped += 1;
      } else if (error instanceof KeptOriginalError) {
        counts.keptNames.push(entry.path);
      } else if (error instanceof HeldBackObject) {
        deps.onHeldBack?.(entry.path, error.original);
      } else if (error instanceof UnusableObjectError) {
        counts.unreadable += 1;
        counts.unreadableNames.push(entry.path);
        deps.onUnreadable?.(entry.path, error.original);
      } else if (error !== null) {
        failure ??= { error, errorClass: errorClassOf(error) };
        return;
      }
      handled += 1;
      doneItems += 1;
      if (entry.size !== undefined) remainingBytes -= Math.max(0, entry.size - ENCRYPTION_OVERHEAD_BYTES);
      onProgress({ totalItems, doneItems });
    };
    await runWorkers(settings.concurrency, list.length, async () => {
      const writing = new Set<Promise<void>>();
      const ending = new Set<Promise<void>>();
      try {
        while (!halted() && next < list.length) {
          const entry = list[next++]!;
          let tail: PulledTail | void;
          try {
            tail = await handle(entry);
          } catch (error) {
            settle(entry, error);
            continue;
          }
          if (!tail) {
            settle(entry, null);
            continue;
          }
          const { bytes, written, done } = tail;
          tailBytes += bytes;
          const freed: Promise<void> = written
            .catch(() => {})
            .finally(() => {
              tailBytes -= bytes;
              writing.delete(freed);
            });
          writing.add(freed);
          const ended: Promise<void> = done
            .then(
              () => settle(entry, null),
              (error: unknown) => settle(entry, error),
            )
            .finally(() => ending.delete(ended));
          ending.add(ended);
          while (writing.size >= PULL_TAILS_PER_SLOT || (writing.size > 0 && tailBytes > PULL_TAIL_MAX_BYTES)) await Promise.race(writing);
        }
      } finally {
        await Promise.all(ending);
      }
    });
    return handled === list.length;
  };

  const unchanged = async (entry: RemoteEntry, bytes: Uint8Array) => {
    if (!settings.skipUnchanged || !(await deps.isUnchanged(entry.path, entry.remoteId, bytes))) return false;
    counts.skipped += 1;
    return true;
  };

  // The originals come once the metadata (bundles, then single rows) is in: downloaded beside
  // it, they made the library reach the user later (the bundle's parse shared the page's thread
  // with them, its apply the disk with their synced writes) for originals that are of no use
  // before their rows. A pull whose metadata fails takes none of them.
  // Library data this device cannot take stops the pull: skipping it would let the pull
  // complete (and its cursor move past it) with none of its rows, and the originals pulled
  // beside it checkpointed with no row naming them.
  const bundleOnly = async (entry: RemoteEntry, take: () => Promise<void>) => {
    try {
      await take();
    } catch (error) {
      if (error instanceof UnusableObjectError) throw new UnreadableBundleError(entry.path, error.original);
      // Library data the drive still has but did not hand over is not gone: passing it over would
      // move the cursor past it for good.
      if (error instanceof VanishedObject && (await stillOnDrive(entry))) throw error.original;
      throw error;
    }
  };
  const stillOnDrive = async (entry: RemoteEntry) =>
    deps.client.getChecksum !== undefined && (await deps.client.getChecksum(await deps.getToken(), entry.remoteId)) !== null;
  // Whether every bundle and single row went in: a file written beside them is checkpointed only then.
  const metadata = (async () => {
    let complete = await group(remote.bundles, (entry) =>
      bundleOnly(entry, async () => {
        const opened = await fetchOpened(entry);
        const bytes = opened.plain;
        if (await unchanged(entry, bytes)) return;
        let bundle: MetadataBundle;
        try {
          bundle = await parseMetadataBundle(bytes);
        } catch (error) {
          throw new UnusableObjectError(error);
        }
        // A bundle stored under one device's name speaks for that device only.
        if (bundle.deviceId !== bundleDeviceId(entry.path)) {
          throw new UnusableObjectError(new Error(`it names device ${bundle.deviceId}, not the device its name belongs to`));
        }
        // A bundle sealed for its name that says every object is: name-less blobs are refused from now on.
        if (bundle.namesBound && opened.bound) await deps.onNamesBound?.();
        const summary = SYNCED_TABLES.map((table) => `${table}=${bundle.tables[table].length}`).join(", ");
        console.debug(`[Sync] Pulled bundle of device ${bundle.deviceId} contains: ${summary}`);
        counts.rows += await deps.applyBundle(bundle);
        await deps.recordRow(entry.path, bytes, entry.remoteId);
      }),
    );
    for (const [table, list] of rowEntries) {
      if (list.length === 0) continue;
      if (!complete || halted()) return false;
      complete = await group(list, async (entry) => {
        const bytes = await fetchPlain(entry);
        if (await unchanged(entry, bytes)) return;
        await deps.applyRow(table, bytes);
        await deps.recordRow(entry.path, bytes, entry.remoteId);
        counts.rows += 1;
      });
    }
    return complete && !control.isAborted();
  })();
  /** The image object's bytes, when this device may take them at all. */
  const openFile = async (entry: RemoteEntry): Promise<Uint8Array> => {
    try {
      const opened = await fetchOpened(entry);
      // A name-less blob on a drive not known bound waits for the metadata, whose bundles may say it is.
      if (!opened.bound && !namesBound()) {
        if (!(await metadata)) throw new NotRecorded();
        if (namesBound()) throw new UnusableObjectError(new Error(NAMELESS_ON_BOUND_DRIVE));
      }
      return opened.plain;
    } catch (error) {
      // Only a picture is passed over: library data a pull did not take stops it, cursor and all.
      if (isRefusedDownload(error)) throw new HeldBackObject(error);
      if (error instanceof UnusableObjectError && (await deps.keepOriginal?.(entry.path, entry.remoteId))) {
        throw new KeptOriginalError(entry.path);
      }
      throw error;
    }
  };
  const files = (async () => {
    if (!(await metadata)) return false;
    return group(remote.files, async (entry) => {
      if (settings.skipRecorded && deps.isRecorded(entry.path, entry.remoteId)) {
        counts.skipped += 1;
        return;
      }
      const bytes = await openFile(entry);
      if (await unchanged(entry, bytes)) return;
      const written = deps.writeFile(entry.path, bytes, entry.remoteId);
      const hashed = sha256Hex(bytes);
      const record = { path: entry.path, sizeBytes: bytes.length, remoteId: entry.remoteId };
      const done = (async () => {
        await written;
        const contentSha256 = await hashed;
        if (!(await metadata)) throw new NotRecorded();
        await deps.recordFile({ ...record, contentSha256 });
        counts.files += 1;
      })();
      // Met by the slot that waits on it, which may be a few ticks later.
      written.catch(() => {});
      hashed.catch(() => {});
      done.catch(() => {});
      return { bytes: bytes.length, written, done };
    });
  })();
  await Promise.all([metadata, files]);
  if (control.isAborted()) throw new SyncAbortedError();
  if (failure) {
    const { error, errorClass } = failure as { error: unknown; errorClass: SyncErrorClass };
    const bundle = error instanceof UnreadableBundleError ? error.path : null;
    const diskFull = error instanceof LocalDiskFullError ? { remainingBytes: sizesKnown ? Math.max(0, remainingBytes) : null } : null;
    throw new SyncPullError(errorClass, doneItems, totalItems, messageOf(error), bundle, diskFull);
  }
  return counts;
}

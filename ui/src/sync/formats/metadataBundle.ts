// One device's rows as a metadata bundle (JSON, gzip when the web view can), the manifest that
// says who synced last, and the remote names both live under.
import type { DeviceInfo, SyncRecordDto } from "../../ipc/bindings";
import type { DriveClient, DriveFile } from "../drive/driveClient";
import { isNotFoundError } from "../drive/errors";
import { decryptBlob, encryptBlob, ENCRYPTION_OVERHEAD_BYTES } from "./e2ee";
import { BundleStreamReader, BundleSyntaxError } from "./bundleStream";
import { InvalidBundleError } from "./errors";

export const BUNDLE_FORMAT = "quillnook-metadata";
export const BUNDLE_FORMAT_VERSION = 1;
export const PUSHED_BUNDLE_VERSION = 2;
export const MANIFEST_METADATA_VERSION = 1;
export const SYNC_MANIFEST_NAME = "sync_manifest.json.enc";
export const SYNC_SALT_NAME = "_e2ee_salt";
export const SYNCED_TABLES = [
  "personas",
  "source_images",
  "prompt_chunks",
  "persona_source_image_mappings",
  "template_folders",
  "prompt_templates",
  "tag_translations",
] as const;
export const LEGACY_ROW_TABLES = ["personas", "source_images", "prompt_chunks", "persona_source_image_mappings"] as const;

/** A bundle never inflates past this; anything larger is refused before it is applied. */
export const MAX_INFLATED_BUNDLE_BYTES = 1024 * 1024 * 1024;

export type SyncedTable = (typeof SYNCED_TABLES)[number];
export type BundleTables = Record<SyncedTable, unknown[]>;

export interface MetadataBundle {
  format: string;
  version: number;
  deviceId: string;
  writtenAt: string;
  /**
   * The writing device knew every object on the drive to be sealed for its name. Each bundle is
   * itself sealed for its name, so this stands where the manifest's mark does not: a manifest
   * removed or put back from before the binding leaves it as it is.
   */
  namesBound?: true;
  tables: BundleTables;
}

export interface SyncManifestStats {
  thumbnailCount: number;
  originalCount: number;
  metadataVersion: number;
  totalBytes: number;
}

export interface SyncManifest {
  revision: number;
  lastSyncedAt: string;
  lastSyncedBy: { deviceId: string; deviceName: string; os: string };
  stats: SyncManifestStats;
  /** Every object on the drive is sealed for its name: from then on a name-less blob is refused. */
  namesBound?: true;
}

/**
 * The manifest a device last took in: its revision, the device that wrote it and when (null when
 * not known).
 */
export interface SeenManifest {
  revision: number;
  by: string | null;
  at?: string | null;
}

/**
 * The highest revision a manifest is written with: every device reads revisions up to it (past
 * it they no longer count up by one), so it is never passed, and at it the writing time tells
 * one manifest from the next.
 */
export const MAX_MANIFEST_REVISION = Number.MAX_SAFE_INTEGER;

const BUNDLE_PREFIX = "metadata/";
const BUNDLE_SUFFIX = ".json.gz.enc";

export function metadataBundlePath(deviceId: string): string {
  return `${BUNDLE_PREFIX}${deviceId}${BUNDLE_SUFFIX}`;
}

export function bundleDeviceId(name: string): string | null {
  if (!name.startsWith(BUNDLE_PREFIX) || !name.endsWith(BUNDLE_SUFFIX)) return null;
  const id = name.slice(BUNDLE_PREFIX.length, name.length - BUNDLE_SUFFIX.length);
  if (id.length === 0 || id.includes("/")) return null;
  return id;
}

export function buildMetadataBundle(
  deviceId: string,
  tables: Partial<BundleTables>,
  writtenAt: string,
  namesBound = false,
): MetadataBundle {
  const all = {} as BundleTables;
  for (const table of SYNCED_TABLES) all[table] = tables[table] ?? [];
  return {
    format: BUNDLE_FORMAT,
    version: BUNDLE_FORMAT_VERSION,
    deviceId,
    writtenAt,
    ...(namesBound ? { namesBound: true as const } : {}),
    tables: all,
  };
}

type Bytes = Uint8Array<ArrayBuffer>;

async function* readChunks(stream: ReadableStream<Uint8Array>): AsyncGenerator<Uint8Array> {
  const reader = stream.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      yield value;
    }
  } finally {
    await reader.cancel().catch(() => {});
  }
}

export async function encodeMetadataBundle(bundle: MetadataBundle): Promise<Bytes> {
  const json = new TextEncoder().encode(JSON.stringify(bundle));
  if (typeof CompressionStream === "undefined") return json;
  const chunks: Uint8Array[] = [];
  let total = 0;
  for await (const chunk of readChunks(new Blob([json]).stream().pipeThrough(new CompressionStream("gzip")))) {
    chunks.push(chunk);
    total += chunk.length;
  }
  const out = new Uint8Array(total);
  let offset = 0;
  for (const chunk of chunks) {
    out.set(chunk, offset);
    offset += chunk.length;
  }
  return out;
}

/**
 * Compressed bytes handed to the inflater at a time. An engine inflates each piece it is given
 * whole before the reader sees any of it (queued as chunks, or as one buffer), so the piece's
 * size bounds what is held: deflate inflates at most about 1,032 times, 16.5 MiB for this.
 */
export const INFLATE_INPUT_BYTES = 16 * 1024;

/** The gzip in `bytes` inflated, fed to the engine one small piece at a time as the reader asks. */
function inflater(bytes: Uint8Array): ReadableStream<Uint8Array> {
  let at = 0;
  const pieces = new ReadableStream<BufferSource>(
    {
      pull(controller) {
        if (at >= bytes.length) return controller.close();
        // A copy, so that the engine's transfer of a chunk never touches the caller's bytes.
        controller.enqueue(bytes.slice(at, at + INFLATE_INPUT_BYTES));
        at += INFLATE_INPUT_BYTES;
      },
    },
    { highWaterMark: 0 },
  );
  return pieces.pipeThrough(new DecompressionStream("gzip"));
}

/** The inflated bytes of a gzip, chunk by chunk, never more than MAX_INFLATED_BUNDLE_BYTES in all. */
async function* inflate(bytes: Uint8Array): AsyncGenerator<Uint8Array> {
  if (typeof DecompressionStream === "undefined") throw new InvalidBundleError("this system's webview cannot decompress gzip");
  let total = 0;
  try {
    for await (const chunk of readChunks(inflater(bytes))) {
      total += chunk.length;
      if (total > MAX_INFLATED_BUNDLE_BYTES) throw new InvalidBundleError("it inflates to more than 1 GiB");
      yield chunk;
    }
  } catch (error) {
    if (error instanceof InvalidBundleError || error instanceof BundleSyntaxError || error instanceof SyntaxError) throw error;
    throw new InvalidBundleError(`gzip data is damaged (${error instanceof Error ? error.message : String(error)})`);
  }
}

/** Rows nest no deeper than this; the back end refuses a request nested much deeper. */
export const MAX_ROW_DEPTH = 64;

const wellFormed = (text: string) => !/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(text);

/**
 * What holding a value costs besides its texts, per object, list, number or text: about what an
 * engine spends on the smallest of them. Rows of empty objects take some ten times their JSON.
 */
const HELD_VALUE_BYTES = 32;

/**
 * Why a row cannot go to the back end as JSON (a text with a lone surrogate, which is no
 * Unicode, or nesting deeper than MAX_ROW_DEPTH), or null when it can; and about what holding
 * it costs, in bytes (counted in full only for a row that can go).
 */
function inspectRow(row: unknown): { why: string | null; held: number } {
  const stack: [unknown, number][] = [[row, 1]];
  let held = 0;
  while (stack.length > 0) {
    const [value, depth] = stack.pop()!;
    held += HELD_VALUE_BYTES;
    if (typeof value === "string") {
      if (!wellFormed(value)) return { why: "a text holds a lone surrogate", held };
      held += value.length;
      continue;
    }
    if (typeof value !== "object" || value === null) continue;
    if (depth > MAX_ROW_DEPTH) return { why: `a row nests deeper than ${MAX_ROW_DEPTH} levels`, held };
    if (Array.isArray(value)) {
      for (const item of value) stack.push([item, depth + 1]);
      continue;
    }
    for (const [key, item] of Object.entries(value)) {
      if (!wellFormed(key)) return { why: "a text holds a lone surrogate", held };
      held += key.length;
      stack.push([item, depth + 1]);
    }
  }
  return { why: null, held };
}

export function unsendableRow(row: unknown): string | null {
  return inspectRow(row).why;
}

/**
 * Rows a bundle may hold, in the bytes inspectRow counts: this many times its own (compressed)
 * size, and never less than MIN_HELD_BUNDLE_BYTES. A library's rows count about ten times their
 * gzip (their ids do not compress); an object that unpacks into far more (a few hundred KB that
 * inflate to a gigabyte of rows) is refused before it is held. Rows of empty objects, the
 * cheapest to send, take some 200 bytes each in WebKit while they are read, six times their
 * count: the floor keeps such an object under 1 GB.
 */
export const MAX_HELD_PER_BUNDLE_BYTE = 128;
export const MIN_HELD_BUNDLE_BYTES = 128 * 1024 * 1024;

/** The header members a bundle is read for; any other member is read past and dropped. */
const HEADER_KEYS = new Set(["format", "version", "deviceId", "writtenAt", "namesBound"]);

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

const isSyncedTable = (key: string): key is SyncedTable => (SYNCED_TABLES as readonly string[]).includes(key);

/**
 * Reads a decrypted bundle. Its JSON is walked as it is inflated and each row is parsed alone,
 * so the inflated text is never held whole (see bundleStream).
 */
export async function parseMetadataBundle(bytes: Uint8Array): Promise<MetadataBundle> {
  const header: Record<string, unknown> = {};
  let tables = {} as BundleTables;
  const emptyTables = () => {
    tables = {} as BundleTables;
    for (const table of SYNCED_TABLES) tables[table] = [];
  };
  emptyTables();
  let tableFault: string | null = null;
  const maxHeld = Math.max(MIN_HELD_BUNDLE_BYTES, MAX_HELD_PER_BUNDLE_BYTE * bytes.length);
  let held = 0;
  const hold = (cost: number) => {
    held += cost;
    if (held > maxHeld) {
      throw new InvalidBundleError(`its rows take more than ${MAX_HELD_PER_BUNDLE_BYTE} times its own size (${bytes.length} bytes)`);
    }
  };
  const reader = new BundleStreamReader({
    member: (key, value) => {
      if (!HEADER_KEYS.has(key)) return;
      hold(inspectRow(value).held);
      header[key] = value;
    },
    tablesStart: emptyTables,
    tablesValue: emptyTables,
    tableValue: (table, value) => {
      if (!isSyncedTable(table)) return;
      tables[table] = [];
      if (!Array.isArray(value)) tableFault ??= `${table} is not a list`;
    },
    tableStart: (table) => {
      if (isSyncedTable(table)) tables[table] = [];
    },
    row: (table, row) => {
      if (!isSyncedTable(table)) return;
      const { why, held } = inspectRow(row);
      if (why !== null) tableFault ??= `${table}: ${why}`;
      hold(held);
      tables[table].push(row);
    },
  });
  try {
    if (bytes.length >= 2 && bytes[0] === 0x1f && bytes[1] === 0x8b) {
      for await (const chunk of inflate(bytes)) reader.push(chunk);
    } else {
      reader.push(bytes);
    }
    reader.end();
  } catch (error) {
    if (error instanceof InvalidBundleError) throw error;
    throw new InvalidBundleError(error instanceof Error ? error.message : String(error));
  }
  if (header.format !== BUNDLE_FORMAT) throw new InvalidBundleError("unknown format");
  if (header.version !== BUNDLE_FORMAT_VERSION) throw new InvalidBundleError(`unsupported version ${String(header.version)}`);
  if (typeof header.deviceId !== "string" || header.deviceId.length === 0) throw new InvalidBundleError("no device id");
  if (tableFault !== null) throw new InvalidBundleError(tableFault);
  const writtenAt = typeof header.writtenAt === "string" ? header.writtenAt : "";
  return buildMetadataBundle(header.deviceId, tables, writtenAt, header.namesBound === true);
}

// ---- manifest

const isCount = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value) && value >= 0;

/** The manifest in `value`, or null when any required field is missing or out of range. */
export function validateSyncManifest(value: unknown): SyncManifest | null {
  if (!isRecord(value)) return null;
  const { revision, lastSyncedAt, lastSyncedBy: by, stats } = value;
  // Past the largest safe integer a revision no longer counts up by one.
  if (typeof revision !== "number" || !Number.isSafeInteger(revision) || revision < 1) return null;
  if (typeof lastSyncedAt !== "string" || Number.isNaN(Date.parse(lastSyncedAt))) return null;
  if (!isRecord(by) || typeof by.deviceId !== "string" || by.deviceId.length === 0) return null;
  if (typeof by.deviceName !== "string" || typeof by.os !== "string") return null;
  if (!isRecord(stats) || !isCount(stats.thumbnailCount) || !isCount(stats.metadataVersion) || !isCount(stats.totalBytes)) return null;
  return {
    revision,
    lastSyncedAt,
    lastSyncedBy: { deviceId: by.deviceId, deviceName: by.deviceName, os: by.os },
    stats: {
      thumbnailCount: stats.thumbnailCount,
      originalCount: isCount(stats.originalCount) ? stats.originalCount : 0,
      metadataVersion: stats.metadataVersion,
      totalBytes: stats.totalBytes,
    },
    ...(value.namesBound === true ? { namesBound: true as const } : {}),
  };
}

export interface ManifestRead {
  manifest: SyncManifest | null;
  /** The manifest every device writes over: the oldest copy of the name. */
  fileId: string | null;
  /** Further copies (made while name search lagged behind a create), folded in and to be removed. */
  duplicates: string[];
}

/** Whether `a` is news beside `b`: a higher revision. */
const newer = (a: SyncManifest, b: SyncManifest | null) => b === null || a.revision > b.revision;

/**
 * The drive's manifest. Every copy of the name is read, oldest first (the order is the same for
 * every device), with the copy this device knows by id when the search does not show it yet; the
 * oldest is the one written over, and the highest revision among the readable copies is the
 * manifest, so the news of a copy made beside it is never lost. An unreadable manifest counts as
 * none; `boundOnly` refuses one sealed without its name.
 */
export async function readSyncManifest(
  client: DriveClient,
  token: string,
  key: CryptoKey,
  options: { knownId?: string | null; boundOnly?: boolean } = {},
): Promise<ManifestRead> {
  const copies: DriveFile[] = client.findFilesByName
    ? await client.findFilesByName(token, SYNC_MANIFEST_NAME)
    : await client.findFileByName(token, SYNC_MANIFEST_NAME).then((file) => (file ? [file] : []));
  const { knownId } = options;
  if (knownId && !copies.some((file) => file.id === knownId)) copies.push({ id: knownId, name: SYNC_MANIFEST_NAME, unlisted: true });
  let manifest: SyncManifest | null = null;
  const present: DriveFile[] = [];
  for (const file of copies) {
    try {
      const plain = await decryptBlob(key, await client.downloadBlob(token, file.id), SYNC_MANIFEST_NAME, options.boundOnly);
      present.push(file);
      const read = validateSyncManifest(JSON.parse(new TextDecoder().decode(plain)));
      if (read && newer(read, manifest)) manifest = read;
    } catch (error) {
      // A known id the drive no longer has is no copy; any other failure leaves an unreadable one,
      // which the next push writes a good manifest over.
      if (!(file.unlisted && isNotFoundError(error))) present.push(file);
    }
  }
  return { manifest, fileId: present[0]?.id ?? null, duplicates: present.slice(1).map((file) => file.id) };
}

export function nextSyncManifest(previous: SyncManifest | null, device: DeviceInfo, stats: SyncManifestStats, now: Date): SyncManifest {
  return {
    revision: Math.min(MAX_MANIFEST_REVISION, (previous?.revision ?? 0) + 1),
    lastSyncedAt: now.toISOString(),
    lastSyncedBy: { deviceId: device.deviceId, deviceName: device.deviceName, os: device.os },
    stats,
  };
}

export function syncManifestStats(checkpoints: readonly Pick<SyncRecordDto, "path" | "sizeBytes">[]): SyncManifestStats {
  let thumbnailCount = 0;
  let originalCount = 0;
  let totalBytes = 0;
  for (const { path, sizeBytes } of checkpoints) {
    if (path.startsWith("thumbnails/")) thumbnailCount += 1;
    if (path.startsWith("images/")) originalCount += 1;
    totalBytes += Math.max(0, sizeBytes) + ENCRYPTION_OVERHEAD_BYTES;
  }
  return { thumbnailCount, originalCount, metadataVersion: MANIFEST_METADATA_VERSION, totalBytes };
}

export async function writeSyncManifest(
  client: DriveClient,
  token: string,
  key: CryptoKey,
  manifest: SyncManifest,
  fileId: string | null,
): Promise<string> {
  const sealed = await encryptBlob(key, new TextEncoder().encode(JSON.stringify(manifest)), SYNC_MANIFEST_NAME);
  return client.uploadBlob(token, SYNC_MANIFEST_NAME, sealed, fileId ?? undefined);
}

/**
 * The revision of a manifest written over `previous` (null when there was none or it could not
 * be read) by a device that has seen `seen`. Over one it could not read, another device may have
 * seen more than this one did, so counting on by one could repeat a revision that device takes
 * for old: the rewrite takes the current time in whole seconds instead, which no count of pushes
 * reaches, so every other device sees it as new. Never past MAX_MANIFEST_REVISION.
 */
export function nextManifestRevision(previous: SyncManifest | null, unreadable: boolean, seen: number, nowMs: number): number {
  const counted = Math.max(previous?.revision ?? 0, seen) + 1;
  return Math.min(MAX_MANIFEST_REVISION, unreadable ? Math.max(counted, Math.floor(nowMs / 1000)) : counted);
}

/** Whether another device wrote `manifest` after the one this device took in last. */
export function hasNewFromOtherDevice(manifest: SyncManifest | null, deviceId: string, seen: SeenManifest): boolean {
  if (manifest === null || manifest.lastSyncedBy.deviceId === deviceId) return false;
  if (manifest.revision !== seen.revision) return manifest.revision > seen.revision;
  // Two devices that pushed at the same moment wrote the same revision: the writer tells them
  // apart; at the highest revision, where every manifest has the same, the writing time does.
  if (seen.by !== null && seen.by !== manifest.lastSyncedBy.deviceId) return true;
  return seen.by !== null && seen.at != null && seen.at !== manifest.lastSyncedAt;
}

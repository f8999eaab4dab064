// What a run's push and pull share: the run's mode, policy, drive, key and settings, one retry
// for a step, and the checkpoints of what is on the drive.
import type { SyncRecordDto } from "../../ipc/bindings";
import { commands } from "../../ipc/client";
import { commandData } from "../commandData";
import { type DriveClient } from "../drive/driveClient";
import { type SyncRunControl } from "../run/runRegistry";
import { DEFAULT_RETRY, withSyncRetry } from "./retry";
import { type SyncSettings } from "./runSettings";

export type SyncMode = "sync" | "pull-only" | "force-pull" | "force-push";

/** What a run carries: originals, never thumbnails. */
export const SYNC_POLICY = {
  id: "full",
  scope: { includeOriginals: true, includeThumbnails: false },
  pulledFilePrefixes: ["images/"],
} as const;

export interface CheckpointMap {
  get(path: string): SyncRecordDto | undefined;
  all(): SyncRecordDto[];
  put(record: SyncRecordDto): Promise<void>;
  putMany(records: SyncRecordDto[]): Promise<void>;
}

export async function loadCheckpointMap(provider: string): Promise<CheckpointMap> {
  const records = await commandData(commands.listSyncRecords(provider));
  const map = new Map<string, SyncRecordDto>(records.map((record) => [record.path, { ...record, sizeBytes: record.sizeBytes ?? 0 }]));
  return {
    get: (path) => map.get(path),
    all: () => [...map.values()],
    put: async (record) => {
      await commandData(commands.upsertSyncRecord(provider, record));
      map.set(record.path, record);
    },
    putMany: async (records) => {
      await commandData(commands.upsertSyncRecords(provider, records));
      for (const record of records) map.set(record.path, record);
    },
  };
}

export interface RunContext {
  provider: string;
  control: SyncRunControl;
  key: CryptoKey;
  client: DriveClient;
  settings: SyncSettings;
  token: () => Promise<string>;
  mode: SyncMode;
  unreadable: string[];
  /** Image objects refused because this device holds the original of the name, which it keeps. */
  kept: string[];
  /** Image objects the drive would not hand over this time; a later run fetches them again. */
  heldBack: string[];
  /** The name binding of the drive's objects, as this run knows it. */
  names: NameBinding;
}

export interface NameBinding {
  /** Every object on the drive is sealed for its name: a name-less blob is refused. */
  bound: boolean;
  /** Objects this run opened and found sealed for their names, and found sealed without one. */
  sealedForName: Set<string>;
  nameless: Set<string>;
}

export const newNameBinding = (bound: boolean): NameBinding => ({ bound, sealedForName: new Set(), nameless: new Set() });

export const retryOnce = <T>(run: RunContext, operation: () => Promise<T>) =>
  withSyncRetry(operation, { ...DEFAULT_RETRY, sleep: (ms) => run.control.sleep(ms), shouldStop: () => run.control.isAborted() });

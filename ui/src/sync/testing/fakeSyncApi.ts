// A SyncApi in memory for component tests: a status, stored values and scripted runs, with a
// registry of its own.
import { vi } from "vitest";
import { RunRegistry } from "../run/runRegistry";
import type { SyncPreflightReport, SyncRunResult } from "../status/engineSurface";
import type { SyncApi, SyncStatus } from "../status/syncApi";

export const RUN_RESULT: SyncRunResult = {
  pushed: 4,
  skipped: 0,
  pulled: 0,
  pulledFiles: 0,
  fullPull: false,
  unreadable: 0,
  unreadableNames: [],
  keptNames: [],
  heldBackNames: [],
};

export const READY_REPORT: SyncPreflightReport = {
  status: "ready",
  totalBytes: 4 * 1024 ** 2,
  totalFileCount: 4,
  pendingBytes: 3 * 1024 ** 2,
  pendingFileCount: 3,
  missingFileCount: 0,
  quota: { limitBytes: 15 * 1024 ** 3, usedBytes: 1024 ** 3, freeBytes: 14 * 1024 ** 3 },
  quotaIssue: null,
  driveFreeBytes: 14 * 1024 ** 3,
  shortfallBytes: 0,
  estimatedSeconds: 95,
  estimateIsRough: true,
};

export type FakeSyncApi = SyncApi & { status: SyncStatus; runs: string[] };

export function fakeSyncApi(change: Partial<SyncApi> & { status?: Partial<SyncStatus> } = {}): FakeSyncApi {
  const { status, ...rest } = change;
  const api: FakeSyncApi = {
    status: { isConnected: true, isUnlocked: true, securityMode: "e2ee", needsSetup: false, signInExpired: false, ...status },
    runs: [],
    registry: new RunRegistry(),
    readSyncStatus: async () => ({ ...api.status }),
    readConnectedAccountEmail: async () => "ada@example.com",
    readLastSyncedAt: async () => null,
    readCancelledAt: async () => null,
    readStorageQuota: async () => ({ limitBytes: 15 * 1024 ** 3, usedBytes: 1024 ** 3, freeBytes: 14 * 1024 ** 3 }),
    readInterruptedRun: async () => null,
    readInterruptedPull: async () => null,
    readInterruptedForcePush: async () => null,
    readRemoteManifestStatus: async () => ({
      manifest: null,
      seenRevision: 0,
      hasNewFromOtherDevice: false,
      thisDevice: { deviceId: "dev-1", deviceName: "Desk", os: "linux" } as never,
    }),
    readCurrentDevice: async () => ({ deviceId: "dev-1", deviceName: "Desk", os: "linux" }) as never,
    readAutoSyncEnabled: async () => true,
    writeAutoSyncEnabled: vi.fn(async () => {}),
    hasDriveClient: () => true,
    connectDrive: vi.fn(async () => ({ kind: "new-backup" as const })),
    reconnectDrive: vi.fn(async () => ({ email: "user@example.com", accountChanged: false })),
    describeSignInFailure: async (error) => ({ message: error instanceof Error ? error.message : String(error), hint: null }),
    setUpSync: vi.fn(async () => {}),
    unlockSync: vi.fn(async () => {}),
    disconnectDrive: vi.fn(async () => {}),
    runSync: vi.fn(async (_p: string, mode: string) => {
      api.runs.push(mode);
      return RUN_RESULT;
    }),
    runSyncPreflight: vi.fn(async () => READY_REPORT),
    canStartAfterPreflight: (report) => report.status !== "insufficient_storage",
    cancelSync: vi.fn(async () => {}),
    ...rest,
  };
  return api;
}

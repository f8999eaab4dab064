// Everything the sync screens and watchers ask of sync, in one record: status reads with the
// automatic unlock, the drive's reads, and the actions. The real one loads sync's code on first
// use; tests give their own.
import { createContext, useContext } from "react";
import type { DeviceInfo } from "../../ipc/bindings";
import { commands } from "../../ipc/client";
import { commandData } from "../commandData";
import type { DriveQuota } from "../drive/driveClient";
import { HAS_GOOGLE_DRIVE_CLIENT } from "../drive/driveConfig";
import type { ConnectResult, ReconnectResult, SignInTexts } from "../drive/signIn";
import type { SyncManifest } from "../formats/metadataBundle";
import type { SyncSecurityMode } from "../formats/syncKeys";
import { SyncRunRegistry, type RunRegistry } from "../run/runRegistry";
import {
  loadSyncEngine,
  type ForcePushState,
  type SyncMode,
  type SyncPreflightReport,
  type SyncPullState,
  type SyncRunResult,
  type SyncRunState,
} from "./engineSurface";
import { cancelSync, readAutoSyncEnabled, readCancelledAt, readLastSyncedAt, writeAutoSyncEnabled } from "./syncControl";

export interface SyncStatus {
  isConnected: boolean;
  isUnlocked: boolean;
  securityMode: SyncSecurityMode;
  needsSetup: boolean;
  /** The drive no longer takes the stored sign-in: it expired or was revoked. */
  signInExpired: boolean;
}

export interface RemoteManifestStatus {
  manifest: SyncManifest | null;
  seenRevision: number;
  hasNewFromOtherDevice: boolean;
  thisDevice: DeviceInfo;
}

export interface SyncApi {
  registry: RunRegistry;
  readSyncStatus(provider: string): Promise<SyncStatus>;
  readConnectedAccountEmail(provider: string): Promise<string | null>;
  readLastSyncedAt(provider: string): Promise<string | null>;
  readCancelledAt(provider: string): Promise<string | null>;
  readStorageQuota(provider: string): Promise<DriveQuota>;
  readInterruptedRun(provider: string): Promise<SyncRunState | null>;
  readInterruptedPull(provider: string): Promise<SyncPullState | null>;
  readInterruptedForcePush(provider: string): Promise<ForcePushState | null>;
  readRemoteManifestStatus(provider: string): Promise<RemoteManifestStatus>;
  readCurrentDevice(): Promise<DeviceInfo>;
  readAutoSyncEnabled(): Promise<boolean>;
  writeAutoSyncEnabled(on: boolean): Promise<void>;
  /** Whether this build carries the sign-in client the provider needs. */
  hasDriveClient(provider: string): boolean;
  connectDrive(provider: string): Promise<ConnectResult>;
  /** Signs in again, keeping this device's sync state. */
  reconnectDrive(provider: string): Promise<ReconnectResult>;
  /** A failed connect as the card shows it: the sign-in's message and, for some, a hint. */
  describeSignInFailure(error: unknown, texts: SignInTexts): Promise<{ message: string; hint: string | null }>;
  setUpSync(provider: string, input: { mode: SyncSecurityMode; passphrase?: string }): Promise<void>;
  unlockSync(provider: string, passphrase?: string): Promise<void>;
  disconnectDrive(provider: string): Promise<void>;
  runSync(provider: string, mode: SyncMode): Promise<SyncRunResult>;
  runSyncPreflight(provider: string): Promise<SyncPreflightReport>;
  canStartAfterPreflight(report: SyncPreflightReport): boolean;
  cancelSync(provider: string): Promise<void>;
}

const setting = (name: string, provider: string) => commandData(commands.getAppSetting(`${name}${provider}`));

/** The stored value while the provider has no run; a run's own state is not "interrupted". */
async function storedUnlessRunning<T>(provider: string, name: string, parse: (text: string | null) => T | null): Promise<T | null> {
  if (SyncRunRegistry.isActive(provider)) return null;
  return parse(await setting(name, provider));
}

export const realSyncApi: SyncApi = {
  registry: SyncRunRegistry,
  async readSyncStatus(provider) {
    const isConnected = await commandData(commands.hasSyncRefreshToken(provider));
    if (!isConnected) return { isConnected, isUnlocked: false, securityMode: "e2ee", needsSetup: false, signInExpired: false };
    const sync = await loadSyncEngine();
    let needsSetup = false;
    let signInExpired = false;
    if (!sync.SyncKeyCache.has(provider)) {
      try {
        await sync.unlockSync(provider);
      } catch (error) {
        // A locked provider is a state the card shows, not an error.
        needsSetup = error instanceof Error && error.name === "NeedsSetupError";
        signInExpired = sync.isSignInLost(error);
      }
    }
    const mode = await setting("sync_security_mode_", provider);
    return {
      isConnected,
      isUnlocked: sync.SyncKeyCache.has(provider),
      securityMode: mode === "standard" ? "standard" : "e2ee",
      needsSetup,
      signInExpired,
    };
  },
  readConnectedAccountEmail: async (provider) => (await loadSyncEngine()).readConnectedAccountEmail(provider),
  readLastSyncedAt,
  readCancelledAt,
  async readStorageQuota(provider) {
    const sync = await loadSyncEngine();
    return sync.getDriveClient(provider).getStorageQuota(await sync.getAccessToken(provider));
  },
  readInterruptedRun: async (provider) => storedUnlessRunning(provider, "sync_run_state_", (await loadSyncEngine()).parseRunState),
  readInterruptedPull: async (provider) => storedUnlessRunning(provider, "sync_pull_state_", (await loadSyncEngine()).parsePullState),
  readInterruptedForcePush: async (provider) =>
    storedUnlessRunning(provider, "sync_force_push_state_", (await loadSyncEngine()).parseForcePushState),
  async readRemoteManifestStatus(provider) {
    const sync = await loadSyncEngine();
    const key = sync.SyncKeyCache.get(provider);
    if (!key) throw new sync.NeedsUnlockError();
    const client = sync.getDriveClient(provider);
    const token = await sync.getAccessToken(provider);
    const settings = sync.syncSettings(provider);
    const options = { knownId: await settings.get("manifest-id"), boundOnly: (await settings.get("names-bound")) === "1" };
    const manifest = await sync.readSyncManifest(client, token, key, options).then(
      (read) => read.manifest,
      () => null,
    );
    const seen = await sync.readSeenManifest(settings);
    const thisDevice = await commandData(commands.getDeviceInfo());
    return {
      manifest,
      seenRevision: seen.revision,
      thisDevice,
      hasNewFromOtherDevice: sync.hasNewFromOtherDevice(manifest, thisDevice.deviceId, seen),
    };
  },
  readCurrentDevice: () => commandData(commands.getDeviceInfo()),
  readAutoSyncEnabled,
  writeAutoSyncEnabled,
  hasDriveClient: (provider) => provider !== "google_drive" || HAS_GOOGLE_DRIVE_CLIENT,
  async connectDrive(provider) {
    const sync = await loadSyncEngine();
    try {
      return await sync.connectDrive(provider);
    } catch (error) {
      throw sync.toSignInError(error);
    }
  },
  async reconnectDrive(provider) {
    const sync = await loadSyncEngine();
    try {
      return await sync.reconnectDrive(provider);
    } catch (error) {
      throw sync.toSignInError(error);
    }
  },
  async describeSignInFailure(error, texts) {
    const sync = await loadSyncEngine();
    return { message: sync.signInErrorMessage(error, texts), hint: sync.signInTroubleshootHint(error, texts) };
  },
  setUpSync: async (provider, { mode, passphrase }) => (await loadSyncEngine()).setUpSyncSecurity(provider, mode, passphrase ?? null),
  unlockSync: async (provider, passphrase) => (await loadSyncEngine()).unlockSync(provider, passphrase ?? null),
  disconnectDrive: async (provider) => (await loadSyncEngine()).disconnectDrive(provider),
  runSync: async (provider, mode) => (await loadSyncEngine()).runSync(provider, { mode }),
  runSyncPreflight: async (provider) => (await loadSyncEngine()).runSyncPreflight(provider),
  canStartAfterPreflight: (report) => report.status !== "insufficient_storage",
  cancelSync: (provider) => cancelSync(provider),
};

export const SyncApiContext = createContext<SyncApi>(realSyncApi);

export function useSyncApi(): SyncApi {
  return useContext(SyncApiContext);
}

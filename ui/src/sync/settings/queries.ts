// The sync card's cached reads and actions, all under keys that begin "sync" so that the
// automatic sync does not count them as local changes.
import { MutationObserver, useMutation, useQuery, useQueryClient, type MutationOptions, type QueryClient } from "@tanstack/react-query";
import type { SignInTexts } from "../drive/signIn";
import type { SyncSecurityMode } from "../formats/syncKeys";
import type { SyncMode, SyncRunResult } from "../status/engineSurface";
import { useSyncApi, type SyncApi, type SyncStatus } from "../status/syncApi";
import { refreshLibraryAfterPull, runBroughtData, syncRunKey } from "../status/syncControl";

export const syncKeys = {
  status: (p: string) => ["sync", "status", p] as const,
  email: (p: string) => ["sync", "connected-account-email", p] as const,
  lastSyncedAt: (p: string) => ["sync", "last-synced-at", p] as const,
  cancelledAt: (p: string) => ["sync", "cancelled-at", p] as const,
  quota: (p: string) => ["sync", "storage-quota", p] as const,
  interruptedRun: (p: string) => ["sync", "interrupted-run", p] as const,
  interruptedPull: (p: string) => ["sync", "interrupted-pull", p] as const,
  interruptedForcePush: (p: string) => ["sync", "interrupted-force-push", p] as const,
  remoteManifest: (p: string) => ["sync", "remote-manifest", p] as const,
  currentDevice: ["sync", "current-device"] as const,
  autoEnabled: ["sync", "auto-enabled"] as const,
};

export const isReady = (status: SyncStatus | undefined): boolean => !!status?.isConnected && !!status.isUnlocked;

export function useSyncStatus(p: string) {
  const api = useSyncApi();
  return useQuery({ queryKey: syncKeys.status(p), queryFn: () => api.readSyncStatus(p) });
}

export function useConnectedAccountEmail(p: string, ready: boolean) {
  const api = useSyncApi();
  return useQuery({ queryKey: syncKeys.email(p), queryFn: () => api.readConnectedAccountEmail(p), enabled: ready });
}

export function useLastSyncedAt(p: string, ready: boolean) {
  const api = useSyncApi();
  return useQuery({ queryKey: syncKeys.lastSyncedAt(p), queryFn: () => api.readLastSyncedAt(p), enabled: ready });
}

export function useCancelledAt(p: string, ready: boolean) {
  const api = useSyncApi();
  return useQuery({ queryKey: syncKeys.cancelledAt(p), queryFn: () => api.readCancelledAt(p), enabled: ready });
}

export function useStorageQuota(p: string, ready: boolean) {
  const api = useSyncApi();
  return useQuery({ queryKey: syncKeys.quota(p), queryFn: () => api.readStorageQuota(p), enabled: ready, staleTime: 60_000, retry: false });
}

export function useInterruptedRun(p: string, ready: boolean) {
  const api = useSyncApi();
  return useQuery({ queryKey: syncKeys.interruptedRun(p), queryFn: () => api.readInterruptedRun(p), enabled: ready, staleTime: Infinity });
}

export function useInterruptedPull(p: string, ready: boolean) {
  const api = useSyncApi();
  return useQuery({
    queryKey: syncKeys.interruptedPull(p),
    queryFn: () => api.readInterruptedPull(p),
    enabled: ready,
    staleTime: Infinity,
  });
}

export function useInterruptedForcePush(p: string, ready: boolean) {
  const api = useSyncApi();
  return useQuery({
    queryKey: syncKeys.interruptedForcePush(p),
    queryFn: () => api.readInterruptedForcePush(p),
    enabled: ready,
    staleTime: Infinity,
  });
}

export function useRemoteManifest(p: string, ready: boolean) {
  const api = useSyncApi();
  return useQuery({
    queryKey: syncKeys.remoteManifest(p),
    queryFn: () => api.readRemoteManifestStatus(p),
    enabled: ready,
    staleTime: 15_000,
    retry: false,
  });
}

export function useCurrentDevice(ready: boolean) {
  const api = useSyncApi();
  return useQuery({ queryKey: syncKeys.currentDevice, queryFn: () => api.readCurrentDevice(), enabled: ready, staleTime: Infinity });
}

export function useAutoSyncEnabled() {
  const api = useSyncApi();
  return useQuery({ queryKey: syncKeys.autoEnabled, queryFn: () => api.readAutoSyncEnabled(), staleTime: Infinity });
}

export function useSetAutoSyncEnabled() {
  const api = useSyncApi();
  const client = useQueryClient();
  return useMutation({
    mutationKey: syncKeys.autoEnabled,
    mutationFn: (on: boolean) => api.writeAutoSyncEnabled(on),
    onMutate: (on) => client.setQueryData(syncKeys.autoEnabled, on),
    onSettled: () => client.invalidateQueries({ queryKey: syncKeys.autoEnabled }),
  });
}

const refresh = (client: QueryClient, keys: readonly (readonly unknown[])[]) => {
  for (const queryKey of keys) void client.invalidateQueries({ queryKey });
};

export class ConnectFailure extends Error {
  override name = "ConnectFailure";
  constructor(
    message: string,
    readonly hint: string | null,
  ) {
    super(message);
  }
}

export function useConnectDrive(p: string, texts: SignInTexts) {
  const api = useSyncApi();
  const client = useQueryClient();
  return useMutation({
    mutationKey: ["sync", "connect", p],
    mutationFn: async () => {
      try {
        return await api.connectDrive(p);
      } catch (error) {
        const { message, hint } = await api.describeSignInFailure(error, texts);
        throw new ConnectFailure(message, hint);
      }
    },
    onSuccess: () => refresh(client, [syncKeys.status(p)]),
  });
}

/** Signs in again after the sign-in expired or was revoked; the run's failure goes with it. */
export function useReconnectDrive(p: string, texts: SignInTexts, onConnected: () => void) {
  const api = useSyncApi();
  const client = useQueryClient();
  return useMutation({
    mutationKey: ["sync", "reconnect", p],
    mutationFn: async () => {
      try {
        return await api.reconnectDrive(p);
      } catch (error) {
        const { message, hint } = await api.describeSignInFailure(error, texts);
        throw new ConnectFailure(message, hint);
      }
    },
    onSuccess: () => {
      onConnected();
      // Another account's drive leaves nothing of what this device knew of the old one.
      refresh(client, [
        syncKeys.status(p),
        syncKeys.email(p),
        syncKeys.quota(p),
        syncKeys.remoteManifest(p),
        syncKeys.lastSyncedAt(p),
        syncKeys.interruptedRun(p),
        syncKeys.interruptedPull(p),
        syncKeys.interruptedForcePush(p),
      ]);
    },
  });
}

export function useSetUpSync(p: string) {
  const api = useSyncApi();
  const client = useQueryClient();
  return useMutation({
    mutationKey: ["sync", "set-up", p],
    // The passphrase is the request's variable: the cache forgets it once the card is gone.
    gcTime: 0,
    mutationFn: (input: { mode: SyncSecurityMode; passphrase?: string }) => api.setUpSync(p, input),
    onSuccess: () => refresh(client, [syncKeys.status(p)]),
  });
}

export function useUnlockSync(p: string) {
  const api = useSyncApi();
  const client = useQueryClient();
  return useMutation({
    mutationKey: ["sync", "unlock", p],
    gcTime: 0,
    mutationFn: (passphrase?: string) => api.unlockSync(p, passphrase),
    onSuccess: () => refresh(client, [syncKeys.status(p)]),
  });
}

export function useDisconnectDrive(p: string) {
  const api = useSyncApi();
  const client = useQueryClient();
  return useMutation({
    mutationKey: ["sync", "disconnect", p],
    mutationFn: () => api.disconnectDrive(p),
    onSuccess: () =>
      refresh(client, [
        syncKeys.status(p),
        syncKeys.interruptedRun(p),
        syncKeys.interruptedPull(p),
        syncKeys.interruptedForcePush(p),
        syncKeys.lastSyncedAt(p),
        syncKeys.remoteManifest(p),
      ]),
  });
}

/** A run request's options, shared by the card's button and the automatic runs so both are the provider's latest run. */
export function runSyncOptions(client: QueryClient, api: SyncApi, p: string): MutationOptions<SyncRunResult, Error, SyncMode> {
  return {
    mutationKey: syncRunKey(p),
    mutationFn: (mode) => api.runSync(p, mode),
    onSuccess: () => refresh(client, [syncKeys.lastSyncedAt(p)]),
    onSettled: (result, error) => {
      if (runBroughtData(result, error !== null && error !== undefined)) refreshLibraryAfterPull(client);
      refresh(client, [
        syncKeys.quota(p),
        syncKeys.interruptedRun(p),
        syncKeys.interruptedPull(p),
        syncKeys.interruptedForcePush(p),
        syncKeys.remoteManifest(p),
      ]);
    },
  };
}

export function useRunSync(p: string) {
  const api = useSyncApi();
  const client = useQueryClient();
  return useMutation(runSyncOptions(client, api, p));
}

/** Starts a run outside the card; its failure is the run request's, shown by the card and the panel. */
export function startSyncRun(client: QueryClient, api: SyncApi, p: string, mode: SyncMode): void {
  new MutationObserver(client, runSyncOptions(client, api, p)).mutate(mode).catch(() => {});
}

export function useSyncPreflight(p: string) {
  const api = useSyncApi();
  return useMutation({ mutationKey: ["sync", "preflight", p], mutationFn: () => api.runSyncPreflight(p) });
}

export function useCancelSync(p: string) {
  const api = useSyncApi();
  const client = useQueryClient();
  return useMutation({
    mutationKey: ["sync", "cancel", p],
    mutationFn: () => api.cancelSync(p),
    onSettled: () => refresh(client, [syncKeys.cancelledAt(p)]),
  });
}

// The watchers the root mounts: auto-sync while a provider is connected and unlocked, and the
// pick-up of work an earlier launch left unfinished.
import { useIsMutating, useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { interpolate, useT } from "../../i18n";
import { subscribeLocalChange, useToastActions } from "../../shell";
import {
  isReady,
  startSyncRun,
  syncKeys,
  useAutoSyncEnabled,
  useCancelledAt,
  useInterruptedPull,
  useInterruptedRun,
  useSyncStatus,
} from "../settings/queries";
import { useSyncApi } from "../status/syncApi";
import { syncRunKey } from "../status/syncControl";
import { useRunSnapshot } from "../status/useRunSnapshot";
import { SYNC_PROVIDERS } from "../syncProviders";
import { AutoSyncScheduler, isAutoSyncAllowed, shouldAutoResume } from "./autoSync";

/** When this load of the page began, and the providers auto-resume has acted on since. */
const LAUNCH_START = performance.timeOrigin;
const triedProviders = new Set<string>();

function AutoSyncWatcher({ provider }: { provider: string }) {
  const api = useSyncApi();
  const client = useQueryClient();
  const ready = isReady(useSyncStatus(provider).data);

  useEffect(() => {
    if (!ready) return;
    const trigger = async () => {
      const registry = api.registry;
      const [autoEnabled, lastSyncedAt] = await Promise.all([
        client.fetchQuery({ queryKey: syncKeys.autoEnabled, queryFn: () => api.readAutoSyncEnabled(), staleTime: Infinity }),
        client.fetchQuery({ queryKey: syncKeys.lastSyncedAt(provider), queryFn: () => api.readLastSyncedAt(provider) }),
      ]);
      const status = client.getQueryData<{ isConnected: boolean; isUnlocked: boolean }>(syncKeys.status(provider));
      const running = registry.getSnapshot(provider).phase !== "idle" || client.isMutating({ mutationKey: syncRunKey(provider) }) > 0;
      const conditions = { autoEnabled, connected: !!status?.isConnected, unlocked: !!status?.isUnlocked, running, lastSyncedAt };
      if (isAutoSyncAllowed(conditions)) startSyncRun(client, api, provider, "sync");
    };
    const scheduler = new AutoSyncScheduler(() => void trigger().catch(() => {}));
    scheduler.start();
    const unsubscribe = subscribeLocalChange(() => scheduler.noteLocalChange());
    return () => {
      unsubscribe();
      scheduler.stop();
    };
  }, [ready, provider, api, client]);
  return null;
}

function AutoResumeWatcher({
  provider,
  label,
  launchStart,
  tried,
}: {
  provider: string;
  label: string;
  launchStart: number;
  tried: Set<string>;
}) {
  const api = useSyncApi();
  const client = useQueryClient();
  const t = useT();
  const { showToast } = useToastActions();
  const status = useSyncStatus(provider).data;
  const ready = isReady(status);
  const autoEnabled = useAutoSyncEnabled().data;
  const run = useInterruptedRun(provider, ready).data;
  const pull = useInterruptedPull(provider, ready).data;
  const cancelledAt = useCancelledAt(provider, ready);
  const phase = useRunSnapshot(api.registry, provider).phase;
  const starting = useIsMutating({ mutationKey: syncRunKey(provider) }) > 0;

  useEffect(() => {
    const resume = shouldAutoResume({
      autoEnabled: autoEnabled === true,
      connected: !!status?.isConnected,
      unlocked: !!status?.isUnlocked,
      running: phase !== "idle" || starting,
      tried: tried.has(provider),
      cancelledAt: cancelledAt.isSuccess ? cancelledAt.data : undefined,
      interruptedRun: run,
      interruptedPull: pull,
      launchStart,
    });
    if (!resume) return;
    tried.add(provider);
    showToast(interpolate(t.sync.run.autoResumed, { provider: label }), "info");
    startSyncRun(client, api, provider, "sync");
  });
  return null;
}

export function SyncAutoSync() {
  return (
    <>
      {SYNC_PROVIDERS.map((provider) => (
        <AutoSyncWatcher key={provider.id} provider={provider.id} />
      ))}
    </>
  );
}

export function SyncAutoResume({ launchStart = LAUNCH_START, tried = triedProviders }: { launchStart?: number; tried?: Set<string> }) {
  return (
    <>
      {SYNC_PROVIDERS.map((provider) => (
        <AutoResumeWatcher key={provider.id} provider={provider.id} label={provider.label} launchStart={launchStart} tried={tried} />
      ))}
    </>
  );
}

// The state of one cloud drive's card: its queries and commands, the passphrase and dialogs it
// holds, and what it derives from them for its sections.
import { useIsMutating } from "@tanstack/react-query";
import { useState, type FormEvent } from "react";
import { interpolate, useI18n } from "../../../i18n";
import type { SyncSecurityMode } from "../../formats/syncKeys";
import { isSignInLost } from "../../run/errorClasses";
import type { SyncMode } from "../../status/engineSurface";
import { useSyncApi } from "../../status/syncApi";
import { syncRunKey } from "../../status/syncControl";
import { useRunSnapshot } from "../../status/useRunSnapshot";
import { failureName, storageShortfallReport, useLastRun } from "../lastRun";
import {
  isReady,
  useAutoSyncEnabled,
  useCancelSync,
  useConnectDrive,
  useReconnectDrive,
  useConnectedAccountEmail,
  useCurrentDevice,
  useDisconnectDrive,
  useInterruptedForcePush,
  useInterruptedPull,
  useInterruptedRun,
  useLastSyncedAt,
  useRemoteManifest,
  useRunSync,
  useSetAutoSyncEnabled,
  useSetUpSync,
  useStorageQuota,
  useSyncPreflight,
  useSyncStatus,
  useUnlockSync,
} from "../queries";
import { downloadInterruption, uploadInterruption } from "./interruptions";

export const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export type ProviderCard = ReturnType<typeof useProviderCard>;

export function useProviderCard(provider: string, label: string) {
  const { t, locale } = useI18n();
  const texts = t.sync;
  const api = useSyncApi();
  const status = useSyncStatus(provider);
  const ready = isReady(status.data);
  const email = useConnectedAccountEmail(provider, ready).data ?? null;
  const lastSyncedAt = useLastSyncedAt(provider, ready).data;
  const quota = useStorageQuota(provider, ready);
  const storedRun = useInterruptedRun(provider, ready).data;
  const storedPull = useInterruptedPull(provider, ready).data;
  const forcePushState = useInterruptedForcePush(provider, ready).data;
  const remote = useRemoteManifest(provider, ready).data;
  const device = useCurrentDevice(ready).data;
  const autoEnabled = useAutoSyncEnabled();
  const setAutoEnabled = useSetAutoSyncEnabled();
  const connect = useConnectDrive(provider, texts.connect);
  const setUp = useSetUpSync(provider);
  const unlock = useUnlockSync(provider);
  const disconnect = useDisconnectDrive(provider);
  const preflight = useSyncPreflight(provider);
  const run = useRunSync(provider);
  const cancel = useCancelSync(provider);
  const snapshot = useRunSnapshot(api.registry, provider);
  const { lastRun, resetRun } = useLastRun(provider);
  const reconnect = useReconnectDrive(provider, texts.connect, () => {
    preflight.reset();
    resetRun();
  });
  const starting = useIsMutating({ mutationKey: syncRunKey(provider) }) > 0;

  const [passphrase, setPassphrase] = useState("");
  const [mode, setMode] = useState<SyncSecurityMode>("standard");
  const [firstSyncOpen, setFirstSyncOpen] = useState(false);
  const [restorePrompt, setRestorePrompt] = useState<{ imageCount: number } | null>(null);
  const [unlockPrompt, setUnlockPrompt] = useState<{ imageCount: number } | null>(null);

  const running = snapshot.phase !== "idle" || starting;
  const preflightLostSignIn = isSignInLost(preflight.error);
  const runLostSignIn = isSignInLost(lastRun?.error);
  const signInLost = !running && (status.data?.signInExpired === true || preflightLostSignIn || runLostSignIn);
  const startRun = (runMode: SyncMode) => run.mutate(runMode);
  // A run started after the pre-flight outranks it: its own shortfall report, or none when it
  // ended otherwise (its own blocks say how), never the older figures and their Start.
  const runIsNewer = lastRun !== null && lastRun.status !== "idle" && lastRun.submittedAt >= preflight.submittedAt;
  const report = runIsNewer ? storageShortfallReport(lastRun) : (preflight.data ?? storageShortfallReport(lastRun));
  const upload = uploadInterruption(running, lastRun, storedRun);
  const download = downloadInterruption(running, lastRun, upload, storedPull);
  const news = remote?.hasNewFromOtherDevice && remote.manifest ? remote.manifest : null;
  const failure = failureName(lastRun);
  const firstSyncShown = firstSyncOpen && ready && !(failure !== null && failure !== "InsufficientStorageError");
  const result = lastRun?.status === "success" ? lastRun.data : undefined;
  const number = (value: number) => value.toLocaleString(locale);
  const doneText = result
    ? lastRun!.mode === "sync" || lastRun!.mode === undefined
      ? result.skipped > 0
        ? interpolate(texts.run.doneSkipped, {
            pushed: number(result.pushed),
            skipped: number(result.skipped),
            pulled: number(result.pulled),
          })
        : interpolate(texts.run.done, { pushed: number(result.pushed), pulled: number(result.pulled) })
      : interpolate(texts.pullDone, { rows: number(result.pulled), files: number(result.pulledFiles) })
    : null;
  /** The run's sentence for `count` objects of one kind, in the one or the other form, or null for none. */
  const countText = (count: number, one: string, other: string) =>
    count > 0 ? interpolate(count === 1 ? one : other, { count: number(count), provider: label }) : null;
  const unreadableText = countText(result?.unreadable ?? 0, texts.run.unreadableOne, texts.run.unreadableOther);
  const unreadableNames = result?.unreadableNames ?? [];
  const keptNames = result?.keptNames ?? [];
  const keptText = countText(keptNames.length, texts.run.keptOne, texts.run.keptOther);
  const heldBackNames = result?.heldBackNames ?? [];
  const heldBackText = countText(heldBackNames.length, texts.run.heldBackOne, texts.run.heldBackOther);
  // A run that stopped at library data it could not read says so in words, not in the pull's own text.
  const unreadableBundle = failure === "SyncPullError" && (lastRun!.error as { unreadableBundle?: string | null }).unreadableBundle;
  const failureText = failure
    ? unreadableBundle
      ? interpolate(texts.run.unreadableBundle, { provider: label })
      : messageOf(lastRun!.error)
    : null;
  const connectedLine = email
    ? interpolate(texts.firstSync.connectedAs, { provider: label, email })
    : interpolate(texts.firstSync.connected, { provider: label });

  const submitUnlock = (event: FormEvent) => {
    event.preventDefault();
    if (passphrase.trim() === "") return;
    unlock.mutate(passphrase, {
      onSuccess: () => {
        setPassphrase("");
        if (unlockPrompt) {
          setRestorePrompt(unlockPrompt);
          setUnlockPrompt(null);
        }
      },
    });
  };

  return {
    provider,
    label,
    texts,
    locale,
    api,
    status,
    ready,
    email,
    lastSyncedAt,
    quota,
    forcePushState,
    remote,
    device,
    autoEnabled,
    setAutoEnabled,
    connect,
    setUp,
    unlock,
    disconnect,
    preflight,
    cancel,
    snapshot,
    lastRun,
    resetRun,
    reconnect,
    starting,
    passphrase,
    setPassphrase,
    mode,
    setMode,
    setFirstSyncOpen,
    restorePrompt,
    setRestorePrompt,
    unlockPrompt,
    setUnlockPrompt,
    running,
    preflightLostSignIn,
    runLostSignIn,
    signInLost,
    startRun,
    report,
    upload,
    download,
    news,
    failure,
    firstSyncShown,
    number,
    doneText,
    unreadableText,
    unreadableNames,
    keptText,
    keptNames,
    heldBackText,
    heldBackNames,
    failureText,
    connectedLine,
    submitUnlock,
  };
}

// One cloud drive's card on the Sync page: connect, protect the first backup, unlock, restore,
// and then run, watch, pause, stop and repair syncs.
import { useIsMutating } from "@tanstack/react-query";
import { useState, type FormEvent } from "react";
import { interpolate, useI18n } from "../../i18n";
import { Modal, ToggleSwitch } from "../../shell";
import type { SyncSecurityMode } from "../formats/syncKeys";
import { isSignInLost, type SyncErrorClass } from "../run/errorClasses";
import type { SyncMode } from "../status/engineSurface";
import { useSyncApi } from "../status/syncApi";
import { syncRunKey } from "../status/syncControl";
import { useRunSnapshot } from "../status/useRunSnapshot";
import { ForcePullBlock, ForcePushBlock } from "./forceBlocks";
import { formatBytes, formatSyncDate } from "./formats";
import { failureName, storageShortfallReport, useLastRun, type LastRun } from "./lastRun";
import { InterruptionNotice, PreflightReportPanel, SignInLostNotice, type Interruption } from "./notices";
import {
  ConnectFailure,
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
} from "./queries";
import { RunPanel } from "./RunPanel";

const NEARLY_FULL_PERCENT = 90;
/** Skipped objects named by the card at most; the count says how many there were. */
const MAX_NAMED_SKIPS = 10;
const OWN_BLOCKS = new Set(["InsufficientStorageError", "SyncInterruptedError", "SyncPullError", "SyncAbortedError"]);

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

function Alert({ children, tone = "danger" }: { children: React.ReactNode; tone?: "danger" | "warning" | "info" }) {
  return (
    <div className="sync-alert" role="alert" data-tone={tone}>
      {children}
    </div>
  );
}

function PassphraseField({
  value,
  onChange,
  placeholder,
  autoFocus,
}: {
  value: string;
  onChange: (value: string) => void;
  placeholder: string;
  autoFocus?: boolean;
}) {
  const t = useI18n().t;
  return (
    <label className="sync-field">
      <span>{t.sync.connect.passphraseLabel}</span>
      <input
        className="text-input"
        type="password"
        autoComplete="off"
        spellCheck={false}
        placeholder={placeholder}
        value={value}
        autoFocus={autoFocus}
        onChange={(event) => onChange(event.target.value)}
      />
    </label>
  );
}

function uploadInterruption(
  running: boolean,
  lastRun: LastRun | null,
  stored: { errorClass: SyncErrorClass | null; status: string; totalFiles: number; remainingFiles: number } | null | undefined,
): Interruption | null {
  const failure = failureName(lastRun);
  if (running || lastRun?.status === "success" || failure === "SyncAbortedError") return null;
  if (failure === "SyncInterruptedError") {
    const error = lastRun!.error as { errorClass: SyncErrorClass; totalFiles: number; remainingFiles: number };
    return { kind: "upload", cause: error.errorClass, counts: { totalFiles: error.totalFiles, remainingFiles: error.remainingFiles } };
  }
  if (stored) {
    const counts = stored.status === "interrupted" ? { totalFiles: stored.totalFiles, remainingFiles: stored.remainingFiles } : null;
    return { kind: "upload", cause: stored.errorClass, counts };
  }
  return null;
}

function downloadInterruption(
  running: boolean,
  lastRun: LastRun | null,
  upload: Interruption | null,
  stored: { force: boolean } | null | undefined,
): Interruption | null {
  const failure = failureName(lastRun);
  if (running || lastRun?.status === "success" || failure === "SyncAbortedError" || upload) return null;
  if (failure === "SyncPullError") {
    const error = lastRun!.error as { errorClass: SyncErrorClass; doneItems: number; totalItems: number; unreadableBundle?: string | null };
    return {
      kind: lastRun!.mode === "force-pull" ? "download-forced" : "download",
      cause: error.errorClass,
      counts: { totalFiles: error.totalItems, remainingFiles: error.totalItems - error.doneItems },
      unreadableBundle: error.unreadableBundle ?? null,
    };
  }
  if (stored) return { kind: stored.force ? "download-forced" : "download", cause: null, counts: null };
  return null;
}

export function SyncProviderCard({ provider, label }: { provider: string; label: string }) {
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
  const signInLostNotice = (
    <SignInLostNotice provider={label} pending={reconnect.isPending} error={reconnect.error} onConnect={() => reconnect.mutate()} />
  );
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
  const unreadable = result && result.unreadable > 0 ? result.unreadable : 0;
  const unreadableText =
    unreadable > 0
      ? interpolate(unreadable === 1 ? texts.run.unreadableOne : texts.run.unreadableOther, { count: number(unreadable), provider: label })
      : null;
  const unreadableNames = result?.unreadableNames ?? [];
  const unreadableWarning = unreadableText && (
    <Alert tone="warning">
      <p>{unreadableText}</p>
      {unreadableNames.length > 0 && (
        <p className="sync-note">
          {interpolate(texts.run.unreadableNames, {
            names: unreadableNames.slice(0, MAX_NAMED_SKIPS).join(", ") + (unreadableNames.length > MAX_NAMED_SKIPS ? ", …" : ""),
          })}
        </p>
      )}
    </Alert>
  );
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

  // A dialog's body while a run goes or once it is done; otherwise what the dialog has to say.
  const runStateOr = (rest: React.ReactNode) =>
    running ? (
      <>
        {runPanel}
        <p className="sync-note">{texts.firstSync.backgroundHint}</p>
      </>
    ) : doneText ? (
      <>
        <p className="sync-done">{doneText}</p>
        {unreadableWarning}
      </>
    ) : (
      rest
    );

  const preflightPanel = (shown: NonNullable<typeof report>, onClosed?: () => void) => (
    <PreflightReportPanel
      report={shown}
      provider={label}
      canStart={api.canStartAfterPreflight(shown)}
      starting={starting}
      onStart={() => startRun("sync")}
      onClose={() => {
        preflight.reset();
        resetRun();
        onClosed?.();
      }}
      onRecheck={() => preflight.mutate()}
    />
  );

  const runPanel = (
    <RunPanel
      snapshot={snapshot}
      provider={label}
      onPause={() => api.registry.pause(provider)}
      onResume={() => api.registry.resume(provider)}
      onStop={() => cancel.mutate()}
    />
  );

  // 1. Status
  if (status.isPending)
    return (
      <section className="sync-card">
        <p className="sync-note">{texts.loading}</p>
      </section>
    );
  if (status.isError)
    return (
      <section className="sync-card">
        <Alert>{messageOf(status.error)}</Alert>
      </section>
    );
  const current = status.data;
  if (!current) return null;

  let body: React.ReactNode;
  if (!current.isConnected) {
    const error = connect.error;
    const hasClient = api.hasDriveClient(provider);
    body = (
      <form
        onSubmit={(event) => {
          event.preventDefault();
          if (!hasClient) return;
          connect.mutate(undefined, {
            onSuccess: (outcome) => {
              resetRun();
              if (outcome.kind !== "restore") return;
              if (outcome.unlocked) setRestorePrompt({ imageCount: outcome.imageCount });
              else setUnlockPrompt({ imageCount: outcome.imageCount });
            },
          });
        }}
      >
        <p>{interpolate(texts.connect.intro, { provider: label })}</p>
        {!hasClient && (
          <Alert tone="warning">
            <p>{interpolate(texts.connect.noClient, { provider: label })}</p>
            <p className="sync-note">{interpolate(texts.connect.noClientHint, { provider: label })}</p>
          </Alert>
        )}
        <div className="sync-actions">
          <button type="submit" className="sync-button" data-primary="true" disabled={connect.isPending || !hasClient}>
            {connect.isPending
              ? texts.connect.connecting
              : connect.isError
                ? texts.connect.retry
                : interpolate(texts.connect.button, { provider: label })}
          </button>
        </div>
        {error && (
          <Alert>
            <p>{error.message}</p>
            {error instanceof ConnectFailure && error.hint && <p className="sync-note">{error.hint}</p>}
          </Alert>
        )}
      </form>
    );
  } else if (!current.isUnlocked && current.signInExpired) {
    body = signInLostNotice;
  } else if (!current.isUnlocked && current.needsSetup) {
    body = (
      <form
        onSubmit={(event) => {
          event.preventDefault();
          if (mode === "e2ee" && passphrase.trim() === "") return;
          setUp.mutate(mode === "e2ee" ? { mode, passphrase } : { mode }, {
            onSuccess: () => {
              setPassphrase("");
              resetRun();
              setFirstSyncOpen(true);
              preflight.mutate();
            },
          });
        }}
      >
        <h3>{texts.setup.title}</h3>
        <p>{interpolate(texts.setup.intro, { provider: label })}</p>
        <fieldset className="sync-modes">
          <legend>{texts.connect.modeLabel}</legend>
          {(
            [
              ["standard", texts.connect.modeStandardLabel, texts.connect.modeStandardDescription],
              ["e2ee", texts.connect.modeE2eeLabel, texts.connect.modeE2eeDescription],
            ] as const
          ).map(([value, title, description]) => (
            <label key={value} className="sync-mode" data-selected={mode === value || undefined}>
              <input
                type="radio"
                name={`sync-security-mode-${provider}`}
                value={value}
                checked={mode === value}
                onChange={() => setMode(value)}
              />
              <span>
                <strong>{title}</strong>
                <span className="sync-note">{interpolate(description, { provider: label })}</span>
              </span>
            </label>
          ))}
        </fieldset>
        {mode === "standard" ? (
          <Alert tone="info">{interpolate(texts.connect.modeStandardCaveat, { provider: label })}</Alert>
        ) : (
          <>
            <PassphraseField value={passphrase} onChange={setPassphrase} placeholder={texts.connect.passphrasePlaceholder} />
            <p className="sync-note">{texts.connect.passphraseHint}</p>
            <Alert tone="warning">
              <strong>{texts.connect.warningTitle}</strong>
              <p>{texts.connect.warningBody}</p>
              <p>{texts.connect.warningOtherDevices}</p>
            </Alert>
          </>
        )}
        <div className="sync-actions">
          <button type="submit" className="sync-button" data-primary="true" disabled={setUp.isPending}>
            {setUp.isPending ? texts.setup.saving : texts.setup.button}
          </button>
        </div>
        {setUp.error && <Alert>{setUp.error.message}</Alert>}
      </form>
    );
  } else if (!current.isUnlocked && current.securityMode === "standard") {
    body = (
      <>
        <Alert tone="warning">{texts.unlock.standardFailedIntro}</Alert>
        <div className="sync-actions">
          <button type="button" className="sync-button" disabled={unlock.isPending} onClick={() => unlock.mutate(undefined)}>
            {unlock.isPending ? texts.unlock.unlocking : texts.unlock.standardRetry}
          </button>
        </div>
        {unlock.error && <Alert>{unlock.error.message}</Alert>}
      </>
    );
  } else if (!current.isUnlocked) {
    body = unlockPrompt ? (
      <Modal
        title={texts.restore.unlockTitle}
        width={440}
        onCancel={() => {
          setUnlockPrompt(null);
          setPassphrase("");
        }}
      >
        <form onSubmit={submitUnlock}>
          {unlockPrompt.imageCount > 0 && <p>{interpolate(texts.restore.readyWithCount, { count: number(unlockPrompt.imageCount) })}</p>}
          <p>{texts.restore.unlockIntro}</p>
          <PassphraseField value={passphrase} onChange={setPassphrase} placeholder={texts.unlock.passphrasePlaceholder} autoFocus />
          <p className="sync-note">{texts.restore.unlockHint}</p>
          {unlock.error && <Alert>{unlock.error.message}</Alert>}
          <div className="sync-actions">
            <button
              type="button"
              className="sync-button"
              onClick={() => {
                setUnlockPrompt(null);
                setPassphrase("");
              }}
            >
              {texts.restore.cancel}
            </button>
            <button type="submit" className="sync-button" data-primary="true" disabled={unlock.isPending}>
              {unlock.isPending ? texts.unlock.unlocking : texts.unlock.button}
            </button>
          </div>
        </form>
      </Modal>
    ) : (
      <form onSubmit={submitUnlock}>
        <p>{interpolate(texts.unlock.intro, { provider: label })}</p>
        <PassphraseField value={passphrase} onChange={setPassphrase} placeholder={texts.unlock.passphrasePlaceholder} />
        <p className="sync-note">{texts.unlock.hint}</p>
        <div className="sync-actions">
          <button type="submit" className="sync-button" data-primary="true" disabled={unlock.isPending}>
            {unlock.isPending ? texts.unlock.unlocking : texts.unlock.button}
          </button>
        </div>
        {unlock.error && <Alert>{unlock.error.message}</Alert>}
      </form>
    );
  } else {
    const manifest = remote?.manifest ?? null;
    const lastSyncedText = formatSyncDate(manifest ? manifest.lastSyncedAt : lastSyncedAt, new Date(), locale) ?? texts.status.never;
    const quotaData = quota.data;
    const usedPercent = quotaData && quotaData.limitBytes ? Math.round((quotaData.usedBytes / quotaData.limitBytes) * 100) : 0;
    const bytes = (value: number) => formatBytes(value, locale);
    body = (
      <>
        {news && !running && (
          <div className="sync-news" role="status">
            <span className="sync-badge">{texts.news.badge}</span>{" "}
            {interpolate(texts.news.message, { device: news.lastSyncedBy.deviceName })} {texts.news.hint}
          </div>
        )}
        <dl className="sync-status-list">
          <div>
            <dt>{email ? interpolate(texts.status.connectedAs, { email }) : texts.status.connected}</dt>
          </div>
          <div>
            <dt>{texts.status.lastSync}</dt>
            <dd>{lastSyncedText}</dd>
          </div>
          {manifest && (
            <div>
              <dt>{texts.status.syncedBy}</dt>
              <dd>{`${manifest.lastSyncedBy.deviceName} (${manifest.lastSyncedBy.deviceId.slice(0, 8)})`}</dd>
            </div>
          )}
          {device && (
            <div>
              <dt>{texts.status.thisDevice}</dt>
              <dd>{device.deviceName}</dd>
            </div>
          )}
          <div>
            <dt>{texts.status.scope}</dt>
            <dd>{texts.policy.full}</dd>
          </div>
        </dl>
        <div className="sync-storage">
          {quota.isPending ? (
            <p className="sync-note">{texts.quota.loading}</p>
          ) : quota.isError || !quotaData ? (
            <p className="sync-note">{texts.quota.unavailable}</p>
          ) : quotaData.limitBytes === null ? (
            <p>
              <strong>{texts.quota.title}</strong> {interpolate(texts.quota.noLimit, { used: bytes(quotaData.usedBytes) })}
            </p>
          ) : (
            <>
              <p>
                <strong>{texts.quota.title}</strong> {interpolate(texts.quota.free, { free: bytes(quotaData.freeBytes ?? 0) })}
              </p>
              <div
                className="progress-track sync-quota-bar"
                data-nearly-full={usedPercent >= NEARLY_FULL_PERCENT || undefined}
                role="meter"
                aria-valuenow={usedPercent}
                aria-valuemin={0}
                aria-valuemax={100}
              >
                <div className="sync-quota-fill" style={{ width: `${Math.min(100, Math.max(0, usedPercent))}%` }} />
              </div>
              <p className="sync-note">
                {interpolate(texts.quota.usedOfLimit, { used: bytes(quotaData.usedBytes), limit: bytes(quotaData.limitBytes) })}
              </p>
            </>
          )}
        </div>
        <div className="sync-actions">
          <button
            type="button"
            className="sync-button"
            data-primary="true"
            disabled={preflight.isPending || running}
            onClick={() => {
              if (news) {
                preflight.reset();
                startRun("sync");
              } else {
                resetRun();
                preflight.mutate();
              }
            }}
          >
            {preflight.isPending ? texts.preflight.checking : running ? texts.syncing : news ? texts.news.action : texts.syncNow}
          </button>
          <button type="button" className="sync-button" disabled={disconnect.isPending || running} onClick={() => disconnect.mutate()}>
            {disconnect.isPending ? texts.disconnect.disconnecting : texts.disconnect.button}
          </button>
        </div>
        <div className="sync-setting-row">
          <div>
            <div className="sync-setting-title">{texts.autoSync.label}</div>
            <div className="sync-note">{texts.autoSync.caption}</div>
          </div>
          <ToggleSwitch
            checked={autoEnabled.data ?? true}
            disabled={autoEnabled.isPending}
            label={texts.autoSync.label}
            onChange={(on: boolean) => setAutoEnabled.mutate(on)}
          />
        </div>
        {runPanel}
        {upload && !forcePushState && (
          <InterruptionNotice interruption={upload} provider={label} running={running} onRetry={() => startRun("sync")} />
        )}
        {forcePushState && !running && (
          <Alert tone="warning">
            <p>{interpolate(texts.forcePush.interrupted, { provider: label })}</p>
            <div className="sync-actions">
              <button type="button" className="sync-button" onClick={() => startRun("sync")}>
                {texts.run.retry}
              </button>
            </div>
          </Alert>
        )}
        {download && !forcePushState && (
          <InterruptionNotice interruption={download} provider={label} running={running} onRetry={() => startRun("sync")} />
        )}
        {report && !running && !firstSyncShown && preflightPanel(report)}
        {signInLost && signInLostNotice}
        {preflight.error && !preflightLostSignIn && <Alert>{preflight.error.message}</Alert>}
        {failure && !OWN_BLOCKS.has(failure) && !runLostSignIn && <Alert>{messageOf(lastRun!.error)}</Alert>}
        {doneText && (
          <p className="sync-done" role="status">
            {doneText}
          </p>
        )}
        {unreadableWarning}
        {failure === "SyncAbortedError" && !running && <p className="sync-note">{texts.run.stopped}</p>}
        {disconnect.error && <Alert>{disconnect.error.message}</Alert>}
        {firstSyncShown && (
          <Modal
            title={texts.firstSync.title}
            width={520}
            onCancel={() => {
              setFirstSyncOpen(false);
              if (!running) preflight.reset();
            }}
            footer={
              running || doneText || preflight.error ? (
                <div className="sync-dialog-actions">
                  <button
                    type="button"
                    className="sync-button"
                    onClick={() => {
                      setFirstSyncOpen(false);
                      if (!running) preflight.reset();
                    }}
                  >
                    {running ? texts.firstSync.background : texts.firstSync.close}
                  </button>
                </div>
              ) : undefined
            }
          >
            <p>{connectedLine}</p>
            {runStateOr(
              preflight.isPending ? (
                <p className="sync-note">{texts.preflight.checking}</p>
              ) : report ? (
                preflightPanel(report, () => setFirstSyncOpen(false))
              ) : preflight.error ? (
                <Alert>{preflight.error.message}</Alert>
              ) : null,
            )}
          </Modal>
        )}
        {restorePrompt && (
          <Modal
            title={texts.restore.title}
            width={520}
            onCancel={() => setRestorePrompt(null)}
            footer={
              <div className="sync-dialog-actions">
                {running || doneText || (failure && failure !== "SyncAbortedError") ? (
                  <button type="button" className="sync-button" onClick={() => setRestorePrompt(null)}>
                    {running ? texts.firstSync.background : texts.firstSync.close}
                  </button>
                ) : (
                  <>
                    <button type="button" className="sync-button" onClick={() => setRestorePrompt(null)}>
                      {texts.restore.cancel}
                    </button>
                    <button
                      type="button"
                      className="sync-button"
                      data-primary="true"
                      disabled={starting}
                      onClick={() => startRun("pull-only")}
                    >
                      {starting ? texts.restore.starting : texts.restore.start}
                    </button>
                  </>
                )}
              </div>
            }
          >
            <p>{connectedLine}</p>
            {runStateOr(
              failure && failure !== "SyncAbortedError" ? (
                <Alert>{failureText}</Alert>
              ) : (
                <>
                  <p>
                    {restorePrompt.imageCount > 0
                      ? interpolate(texts.restore.readyWithCount, { count: number(restorePrompt.imageCount) })
                      : texts.restore.ready}
                  </p>
                  <p>{interpolate(texts.restore.hint, { provider: label })}</p>
                </>
              ),
            )}
          </Modal>
        )}
        <details className="sync-troubleshooting">
          <summary>{texts.troubleshooting.title}</summary>
          <div className="sync-troubleshooting-body" aria-disabled={running || undefined}>
            <ForcePullBlock provider={label} running={running} onConfirm={() => startRun("force-pull")} />
            <ForcePushBlock provider={label} running={running} onConfirm={() => startRun("force-push")} />
          </div>
        </details>
      </>
    );
  }

  return (
    <section className="sync-card" aria-label={label}>
      <h2 className="sync-card-title">{label}</h2>
      {body}
    </section>
  );
}

import { interpolate } from "../../../i18n";
import { ToggleSwitch } from "../../../shell";
import { ForcePullBlock, ForcePushBlock } from "../ForceOverwriteBlocks";
import { formatBytes, formatSyncDate } from "../formats";
import { InterruptionNotice, SignInLostNotice } from "../notices";
import { CardPreflightPanel } from "./CardPreflightPanel";
import { CardRunPanel } from "./CardRunPanel";
import { FirstSyncDialog } from "./FirstSyncDialog";
import { RestoreDialog } from "./RestoreDialog";
import { SyncAlert } from "./SyncAlert";
import { UnreadableWarning } from "./UnreadableWarning";
import { messageOf, type ProviderCard } from "./useProviderCard";

const NEARLY_FULL_PERCENT = 90;
const OWN_BLOCKS = new Set(["InsufficientStorageError", "SyncInterruptedError", "SyncPullError", "SyncAbortedError"]);

/** A connected, unlocked drive: its status and storage, Sync now, automatic sync, the run and what it left, and the troubleshooting. */
export function RunSection({ card }: { card: ProviderCard }) {
  const { label, texts, locale, email, lastSyncedAt, quota, remote, device, news, running, preflight, disconnect } = card;
  const { autoEnabled, setAutoEnabled, startRun, resetRun, upload, download, forcePushState, report, firstSyncShown } = card;
  const { signInLost, reconnect, preflightLostSignIn, runLostSignIn, failure, lastRun, doneText, restorePrompt } = card;
  const manifest = remote?.manifest ?? null;
  const lastSyncedText = formatSyncDate(manifest ? manifest.lastSyncedAt : lastSyncedAt, new Date(), locale) ?? texts.status.never;
  const quotaData = quota.data;
  const usedPercent = quotaData && quotaData.limitBytes ? Math.round((quotaData.usedBytes / quotaData.limitBytes) * 100) : 0;
  const bytes = (value: number) => formatBytes(value, locale);
  return (
    <>
      {news && !running && (
        <div className="sync-news" role="status">
          <span className="sync-badge">{texts.news.badge}</span> {interpolate(texts.news.message, { device: news.lastSyncedBy.deviceName })}{" "}
          {texts.news.hint}
        </div>
      )}
      <dl className="sync-status-list">
        <div>
          <dt>{email ? interpolate(texts.status.connectedAs, { email }) : texts.status.connected}</dt>
          {reconnect.data?.accountChanged && <dd className="sync-note">{texts.status.accountChanged}</dd>}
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
      <CardRunPanel card={card} />
      {upload && !forcePushState && (
        <InterruptionNotice interruption={upload} provider={label} running={running} onRetry={() => startRun("sync")} />
      )}
      {forcePushState && !running && (
        <SyncAlert tone="warning">
          <p>{interpolate(texts.forcePush.interrupted, { provider: label })}</p>
          <div className="sync-actions">
            <button type="button" className="sync-button" onClick={() => startRun("sync")}>
              {texts.run.retry}
            </button>
          </div>
        </SyncAlert>
      )}
      {download && !forcePushState && (
        <InterruptionNotice interruption={download} provider={label} running={running} onRetry={() => startRun("sync")} />
      )}
      {report && !running && !firstSyncShown && <CardPreflightPanel card={card} report={report} />}
      {signInLost && (
        <SignInLostNotice provider={label} pending={reconnect.isPending} error={reconnect.error} onConnect={() => reconnect.mutate()} />
      )}
      {preflight.error && !preflightLostSignIn && <SyncAlert>{preflight.error.message}</SyncAlert>}
      {failure && !OWN_BLOCKS.has(failure) && !runLostSignIn && <SyncAlert>{messageOf(lastRun!.error)}</SyncAlert>}
      {doneText && (
        <p className="sync-done" role="status">
          {doneText}
        </p>
      )}
      <UnreadableWarning card={card} />
      {failure === "SyncAbortedError" && !running && <p className="sync-note">{texts.run.stopped}</p>}
      {disconnect.error && <SyncAlert>{disconnect.error.message}</SyncAlert>}
      {firstSyncShown && <FirstSyncDialog card={card} />}
      {restorePrompt && <RestoreDialog card={card} imageCount={restorePrompt.imageCount} />}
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

// The card's blocks that explain a run's outcome: the interruption notices and the pre-flight
// report.
import { interpolate, useI18n, useT } from "../../i18n";
import type { SyncErrorClass } from "../run/errorClasses";
import type { SyncPreflightReport } from "../status/engineSurface";
import { diskFullCountsText, formatBytes, formatEstimatedDuration } from "./formats";

export interface Interruption {
  kind: "upload" | "download" | "download-forced";
  cause: SyncErrorClass | null;
  counts: { totalFiles: number; remainingFiles: number } | null;
  /** The download stopped at library data it could not read (its remote name). */
  unreadableBundle?: string | null;
  /** The download stopped because this device's disk is full; the bytes still to bring when known. */
  diskFull?: { remainingBytes: number | null } | null;
}

/** What a download stopped by a full disk says: that the disk is full, what is missing, and how it goes on. */
export function DiskFullLines({ interruption, resume }: { interruption: Interruption; resume: string }) {
  const { t, locale } = useI18n();
  const texts = t.sync.run;
  const counts = diskFullCountsText(
    texts,
    {
      totalItems: interruption.counts?.totalFiles ?? 0,
      remainingItems: interruption.counts?.remainingFiles ?? 0,
      remainingBytes: interruption.diskFull?.remainingBytes ?? null,
    },
    locale,
  );
  return (
    <>
      <strong>{texts.diskFullTitle}</strong>
      {interruption.counts && <p>{counts}</p>}
      <p>{resume}</p>
    </>
  );
}

export function InterruptionNotice({
  interruption,
  provider,
  running,
  onRetry,
}: {
  interruption: Interruption;
  provider: string;
  running: boolean;
  onRetry: () => void;
}) {
  const texts = useT().sync.run;
  const { kind, cause, counts, unreadableBundle, diskFull } = interruption;
  const causes: Record<SyncErrorClass, string> = {
    rate_limited: texts.causeRateLimited,
    transient: texts.causeConnection,
    quota_exceeded: texts.causeFull,
    auth: texts.causeAuth,
    fatal: kind === "upload" ? texts.causeFiles : texts.causeFilesDownload,
  };
  const total = counts ? Math.max(0, counts.totalFiles) : 0;
  const remaining = counts ? Math.max(0, counts.remainingFiles) : 0;
  const done = Math.max(0, total - remaining);
  const countText = counts
    ? interpolate(kind === "upload" ? texts.counts : texts.pullCounts, { done, total, remaining })
    : kind === "upload"
      ? texts.earlier
      : kind === "download-forced"
        ? texts.pullEarlierForced
        : texts.pullEarlier;
  return (
    <div className="sync-alert" role="alert" data-tone="warning">
      {diskFull ? (
        <DiskFullLines interruption={interruption} resume={texts.diskFullResume} />
      ) : (
        <strong>{kind === "upload" ? texts.interruptedTitle : texts.pullInterruptedTitle}</strong>
      )}
      {diskFull ? null : unreadableBundle ? (
        <p>{interpolate(texts.unreadableBundle, { provider })}</p>
      ) : (
        <>
          {cause && causes[cause] && <p>{interpolate(causes[cause], { provider })}</p>}
          <p>{countText}</p>
        </>
      )}
      {cause !== "auth" && (
        <div className="sync-actions">
          <button type="button" className="sync-button" disabled={running} onClick={onRetry}>
            {texts.retry}
          </button>
        </div>
      )}
    </div>
  );
}

/** The drive no longer takes the sign-in: connecting again mends it and keeps this device's progress. */
export function SignInLostNotice({
  provider,
  pending,
  error,
  onConnect,
}: {
  provider: string;
  pending: boolean;
  error: Error | null;
  onConnect: () => void;
}) {
  const texts = useT().sync.signInLost;
  return (
    <div className="sync-alert" role="alert" data-tone="warning">
      <strong>{interpolate(texts.title, { provider })}</strong>
      <p>{interpolate(texts.body, { provider })}</p>
      <div className="sync-actions">
        <button type="button" className="sync-button" data-primary="true" disabled={pending} onClick={onConnect}>
          {pending ? texts.connecting : texts.action}
        </button>
      </div>
      {error && <p>{error.message}</p>}
    </div>
  );
}

export function PreflightReportPanel({
  report,
  provider,
  canStart,
  starting,
  onStart,
  onClose,
  onRecheck,
}: {
  report: SyncPreflightReport;
  provider: string;
  canStart: boolean;
  starting: boolean;
  onStart: () => void;
  onClose: () => void;
  onRecheck: () => void;
}) {
  const { t, locale } = useI18n();
  const texts = t.sync.preflight;
  const bytes = (value: number) => formatBytes(value, locale);
  const insufficient = report.status === "insufficient_storage";
  const freeText =
    report.driveFreeBytes !== null && Number.isFinite(report.driveFreeBytes)
      ? interpolate(texts.freeSpace, { free: bytes(report.driveFreeBytes) })
      : report.quotaIssue === "no_limit"
        ? texts.freeSpaceNoLimit
        : texts.freeSpaceUnknown;
  return (
    <section className="sync-preflight" aria-label={texts.title}>
      <h3>{texts.title}</h3>
      {report.pendingFileCount > 0 ? (
        <>
          <p title={interpolate(texts.sizeTotalHint, { size: bytes(report.totalBytes) })}>
            {interpolate(texts.size, { size: bytes(report.pendingBytes), pending: report.pendingFileCount, total: report.totalFileCount })}
          </p>
          <p>{freeText}</p>
          <p>{interpolate(texts.estimate, { duration: formatEstimatedDuration(report.estimatedSeconds, locale) })}</p>
          {report.estimateIsRough && <p className="sync-note">{texts.estimateRough}</p>}
          <p className="sync-note">{t.sync.run.resumeNote}</p>
        </>
      ) : (
        <p>{texts.nothingToUpload}</p>
      )}
      {insufficient && (
        <div className="sync-alert" role="alert" data-tone="danger">
          <strong>{interpolate(texts.insufficientTitle, { provider })}</strong>
          <p>
            {interpolate(texts.insufficientBody, {
              provider,
              needed: bytes(report.pendingBytes),
              free: bytes(report.driveFreeBytes ?? 0),
              shortfall: bytes(report.shortfallBytes),
            })}
          </p>
        </div>
      )}
      {report.status === "quota_unknown" && (
        <p className="sync-note">
          {interpolate(report.quotaIssue === "no_limit" ? texts.noLimitNote : texts.lookupFailedNote, { provider })}
        </p>
      )}
      {report.missingFileCount > 0 && <p className="sync-note">{interpolate(texts.missingFiles, { count: report.missingFileCount })}</p>}
      <div className="sync-actions">
        {(insufficient || report.quotaIssue === "lookup_failed") && (
          <button type="button" className="sync-button" onClick={onRecheck}>
            {texts.recheck}
          </button>
        )}
        <button type="button" className="sync-button" onClick={onClose}>
          {texts.close}
        </button>
        <button type="button" className="sync-button" data-primary="true" disabled={!canStart || starting} onClick={onStart}>
          {texts.start}
        </button>
      </div>
    </section>
  );
}

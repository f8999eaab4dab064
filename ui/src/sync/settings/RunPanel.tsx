// A run's live progress: the phase, the upload's counts and sizes, waits and pauses, and the
// pause, resume and stop buttons.
import { useEffect, useState } from "react";
import { interpolate, useI18n } from "../../i18n";
import type { SyncSnapshotView } from "../status/useRunSnapshot";
import { formatBytes, runPercent } from "./formats";

export interface RunPanelProps {
  snapshot: SyncSnapshotView;
  provider: string;
  onPause?: () => void;
  onResume?: () => void;
  onStop?: () => void;
}

const finite = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export function RunPanel({ snapshot, provider, onPause, onResume, onStop }: RunPanelProps) {
  const { t, locale } = useI18n();
  const texts = t.sync.run;
  const [stopping, setStopping] = useState(false);
  const idle = snapshot.phase === "idle";
  useEffect(() => {
    if (idle) setStopping(false);
  }, [idle]);
  if (idle) return null;

  const { phase, stage, progress, pull } = snapshot;
  const uploading = phase === "uploading" && progress !== null && stage !== "metadata";
  const lines: string[] = [];
  if (phase === "preparing" || (phase === "uploading" && progress === null && stage !== "metadata")) lines.push(texts.preparing);
  if (phase === "clearing") {
    lines.push(interpolate(t.sync.forcePush.clearing, { provider, done: finite(pull?.doneItems), total: finite(pull?.totalItems) }));
  }
  if (phase === "downloading") {
    lines.push(
      finite(pull?.totalItems) > 0
        ? interpolate(texts.downloadingProgress, { done: finite(pull?.doneItems), total: finite(pull?.totalItems) })
        : texts.downloading,
    );
  }
  if (phase === "uploading" && stage === "metadata") lines.push(texts.stageMetadata);
  if (phase === "uploading" && stage === "files" && progress) {
    lines.push(interpolate(texts.stageFiles, { done: finite(progress.doneFiles), total: finite(progress.totalFiles) }));
  }
  const percent = uploading ? runPercent(progress.percent) : 0;
  const state = uploading ? progress.state : null;

  return (
    <section className="sync-run-panel" role="status" aria-live="polite" aria-label={t.sync.syncing}>
      {lines.map((line) => (
        <p key={line} className="sync-run-line">
          {line}
        </p>
      ))}
      {uploading && (
        <>
          <div className="progress-track" role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
            <div className="progress-fill" style={{ width: `${percent}%` }} />
          </div>
          <p className="sync-run-line">
            {interpolate(texts.progress, {
              done: finite(progress.doneFiles),
              total: finite(progress.totalFiles),
              doneSize: formatBytes(progress.doneBytes, locale),
              totalSize: formatBytes(progress.totalBytes, locale),
              percent,
            })}
          </p>
          <p className="sync-note">{texts.resumeNote}</p>
          {state === "pausing" && <p className="sync-run-line">{texts.pausing}</p>}
          {state === "paused" && <p className="sync-run-line">{texts.paused}</p>}
          {state === "running" && progress.notice && (
            <p className="sync-run-line" data-tone="warning">
              {interpolate(progress.notice.errorClass === "rate_limited" ? texts.waitingRateLimit : texts.waitingConnection, {
                provider,
                seconds: finite(progress.notice.seconds),
              })}
            </p>
          )}
        </>
      )}
      {stopping && <p className="sync-run-line">{texts.stopping}</p>}
      <div className="sync-actions">
        {uploading &&
          (state === "paused" ? (
            <button type="button" className="sync-button" onClick={onResume}>
              {texts.resume}
            </button>
          ) : (
            <button type="button" className="sync-button" disabled={state === "pausing" || stopping} onClick={onPause}>
              {texts.pause}
            </button>
          ))}
        {onStop && (
          <button
            type="button"
            className="sync-button"
            data-danger="true"
            disabled={stopping}
            onClick={() => {
              setStopping(true);
              onStop();
            }}
          >
            {texts.stop}
          </button>
        )}
      </div>
    </section>
  );
}

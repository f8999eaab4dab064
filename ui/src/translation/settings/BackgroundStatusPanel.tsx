import { interpolate, useI18n } from "../../i18n";
import { findTargetLanguage, localizedLanguageName } from "../languages";
import type { BackgroundTranslation } from "../queries";
import { translationProgressPercent } from "../translationPrompt";

type Kind = "running" | "paused_by_vision" | "waiting_for_model" | "refused" | "waiting_retry" | "paused_by_user" | "completed" | "stopped";

const REFUSAL_TEXTS = { key: "refusedKey", credit: "refusedCredit", notApi: "refusedNotApi", model: "refusedModel" } as const;

/** The engine's live state: what it is doing, its counts and its latest work. */
export function BackgroundStatusPanel({
  engine,
  language,
  onOpenSettings,
}: {
  engine: BackgroundTranslation;
  language: string;
  /** Opens the Tag Translation settings, where a refusal is mended. */
  onOpenSettings?: () => void;
}) {
  const { t, locale } = useI18n();
  const texts = t.translationSettings.backgroundStatus;
  const { state } = engine;
  const failed = state.failedCount;
  const { refusal } = state;
  // A run that ended with tags given up is not done: it stopped, and says why. A server that
  // answers but refuses is not waited for: the panel says why.
  const kind: Kind =
    state.status === "idle"
      ? refusal !== null
        ? "refused"
        : "waiting_for_model"
      : state.status === "completed" && failed > 0
        ? "stopped"
        : state.status;
  const done = state.completedCount;
  const total = state.completedCount + state.pendingCount + (kind === "stopped" ? failed : 0);
  const percent = kind === "completed" ? 100 : kind === "stopped" ? translationProgressPercent(done, total - done) : state.progressPercent;
  const number = (value: number) => value.toLocaleString(locale);
  const percentText = percent.toLocaleString(locale, { maximumFractionDigits: 1 });
  const languageName = localizedLanguageName(language, locale) ?? findTargetLanguage(language)?.native ?? language;
  const progressText = interpolate(texts.progress, { done: number(done), total: number(total), percent: percentText });
  const remaining = number(state.pendingCount);

  const head: Record<Kind, { badge: string; text: string; button?: { label: string; run: () => void } }> = {
    running: { badge: texts.runningBadge, text: progressText, button: { label: texts.pause, run: engine.pause } },
    paused_by_vision: { badge: texts.pausedByVisionBadge, text: texts.pausedByVision },
    waiting_for_model: { badge: texts.waitingForModelBadge, text: texts.waitingForModel },
    refused: {
      badge: texts.refusedBadge,
      text: refusal === null ? "" : interpolate(texts[REFUSAL_TEXTS[refusal.reason]], { model: refusal.model }),
      ...(onOpenSettings && { button: { label: texts.openTranslationSettings, run: onOpenSettings } }),
    },
    waiting_retry: { badge: texts.waitingRetryBadge, text: interpolate(texts.waitingRetry, { count: remaining }) },
    paused_by_user: {
      badge: texts.pausedByUserBadge,
      text: interpolate(texts.pausedByUser, { count: remaining }),
      button: { label: texts.resume, run: engine.resume },
    },
    completed: { badge: texts.completedBadge, text: interpolate(texts.completed, { language: languageName }) },
    stopped: {
      badge: texts.stoppedBadge,
      text: interpolate(state.lastError !== null ? texts.stoppedSaveFailed : texts.stoppedUntranslated, {
        failed: number(failed),
        done: number(done),
        total: number(total),
      }),
    },
  };
  const line = head[kind];
  const batch = state.currentBatch;

  return (
    <div className="translation-status-panel" data-kind={kind}>
      <div className="translation-status-head">
        <span
          className="translation-badge"
          data-tone={
            kind === "completed" ? "success" : kind === "running" ? "accent" : kind === "stopped" || kind === "refused" ? "danger" : "muted"
          }
        >
          {line.badge}
        </span>
        <span className="translation-status-text">{line.text}</span>
        {line.button && (
          <button type="button" className="translation-button" onClick={line.button.run}>
            {line.button.label}
          </button>
        )}
      </div>
      <div className="translation-tiles">
        <div className="translation-tile">
          <span>{texts.statCompleted}</span>
          <strong>{number(done)}</strong>
        </div>
        <div className="translation-tile">
          <span>{texts.statRemaining}</span>
          <strong>{remaining}</strong>
        </div>
        {failed > 0 && (
          <div className="translation-tile" data-tone="danger">
            <span>{texts.statFailed}</span>
            <strong>{number(failed)}</strong>
          </div>
        )}
        <div className="translation-tile">
          <span>{texts.statProgress}</span>
          <strong>{percentText}%</strong>
        </div>
      </div>
      <div
        className="translation-progress"
        data-tone={kind === "completed" ? "success" : undefined}
        role="progressbar"
        aria-label={texts.progressLabel}
        aria-valuetext={progressText}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <div style={{ width: `${percent}%` }} />
      </div>
      {failed > 0 && (
        <div className="translation-status-failed">
          <span>{interpolate(texts.failedNote, { count: number(failed) })}</span>
          <button type="button" className="translation-button" onClick={engine.retryFailed}>
            {texts.retryFailed}
          </button>
        </div>
      )}
      {state.lastError !== null && (
        <p className="translation-status-error" role="alert">
          {interpolate(texts.saveFailed, { error: state.lastError })}
        </p>
      )}
      {batch.length > 0 && (
        <p className="translation-muted">
          {interpolate(texts.currentBatch, { count: number(batch.length) })} {batch.slice(0, 3).join(", ")}
          {batch.length > 3 ? ", …" : ""}
        </p>
      )}
      {state.lastBatch && state.lastBatch.sample.length > 0 && (
        <div className="translation-recent">
          <span className="translation-muted">{texts.recentLabel}</span>
          {state.lastBatch.sample.map(({ tagKey, translated }) => (
            <span key={tagKey} className="translation-recent-chip" title={`${tagKey} → ${translated}`}>
              {tagKey} → {translated}
            </span>
          ))}
        </div>
      )}
    </div>
  );
}

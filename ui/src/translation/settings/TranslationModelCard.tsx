import type { ReactNode } from "react";
import type { OllamaPullTask } from "../../analysis/localServer/OllamaPullProvider";
import { openInBrowser } from "../../analysis/providers/openInBrowser";
import type { OllamaInstalledModel } from "../../analysis/localServer/modelNames";
import { interpolate, useT } from "../../i18n";
import { cardMatches, diskNeededGb, type TranslationModelCard as Card } from "./translationModels";

const gb = (bytes: number) => (bytes / 1e9).toFixed(1);

/** One recommended translation model: its state on this machine and the one action it offers. */
export function TranslationModelCard({
  model,
  storedModel,
  installed,
  ollamaRunning,
  freeDiskGb,
  task,
  onUse,
  onInstall,
  onCancel,
}: {
  model: Card;
  storedModel: string | null;
  installed: readonly OllamaInstalledModel[];
  ollamaRunning: boolean | undefined;
  freeDiskGb: number | undefined;
  task: OllamaPullTask | undefined;
  onUse: () => void;
  onInstall: () => void;
  onCancel: () => void;
}) {
  const t = useT();
  const texts = t.aiProviders.modelCards;
  const inUse = storedModel !== null && cardMatches(model, storedModel);
  const isInstalled = installed.some((entry) => cardMatches(model, entry.name));
  const downloading = task?.status === "pulling";
  const need = diskNeededGb(model);
  const checksDone = ollamaRunning !== undefined && freeDiskGb !== undefined;
  const enoughDisk = freeDiskGb !== undefined && freeDiskGb >= need;
  const progress = task?.progress;

  let action: ReactNode = null;
  if (inUse) action = null;
  else if (isInstalled)
    action = (
      <button type="button" className="translation-button" data-primary="true" onClick={onUse}>
        {t.translationSettings.modelCards.use}
      </button>
    );
  else if (downloading)
    action = (
      <button type="button" className="translation-button" onClick={onCancel}>
        {texts.cancel}
      </button>
    );
  else
    action = (
      <button
        type="button"
        className="translation-button"
        data-primary="true"
        disabled={ollamaRunning !== true || !enoughDisk}
        title={ollamaRunning === false ? texts.ollamaNotRunning : undefined}
        onClick={onInstall}
      >
        {task?.status === "error" || task?.status === "cancelled"
          ? texts.retry
          : interpolate(texts.install, { size: model.sizeGb.toFixed(1) })}
      </button>
    );

  return (
    <div className="translation-model-card" data-model={model.name}>
      <div className="translation-model-card-head">
        <span className="translation-model-card-label" title={model.name}>
          {model.label}
        </span>
        {inUse ? (
          <span className="translation-badge" data-tone="accent">
            {texts.inUse}
          </span>
        ) : isInstalled ? (
          <span className="translation-badge" data-tone="success">
            {texts.installed}
          </span>
        ) : null}
        <button
          type="button"
          className="icon-button translation-model-card-link"
          aria-label={texts.openLibrary}
          title={texts.openLibrary}
          onClick={() => openInBrowser(model.libraryUrl)}
        >
          ↗
        </button>
      </div>
      <p className="translation-muted">
        {t.translationSettings.modelCards.descriptions[model.descriptionKey]} · ~{model.sizeGb.toFixed(1)} GB
      </p>
      {downloading && (
        <div className="translation-model-card-progress">
          <div
            className="translation-progress"
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={progress?.total ? Math.round(((progress.completed ?? 0) / progress.total) * 100) : 0}
          >
            <div style={{ width: `${progress?.total ? ((progress.completed ?? 0) / progress.total) * 100 : 0}%` }} />
          </div>
          <span className="translation-muted">
            {progress?.status || "…"}
            {progress?.total ? ` ${gb(progress.completed ?? 0)} / ${gb(progress.total)} GB` : ""}
          </span>
        </div>
      )}
      {!inUse && !isInstalled && !downloading && checksDone && !ollamaRunning && (
        <p className="translation-muted">{texts.ollamaNotRunning}</p>
      )}
      {!inUse && !isInstalled && !downloading && checksDone && ollamaRunning && !enoughDisk && (
        <p className="translation-alert" role="alert">
          {interpolate(texts.insufficientDisk, { need: need.toFixed(1), free: (freeDiskGb ?? 0).toFixed(1) })}
        </p>
      )}
      {task?.status === "error" && task.errorMessage && <p className="translation-alert">{task.errorMessage}</p>}
      {task?.status === "cancelled" && <p className="translation-muted">{texts.cancelled}</p>}
      <div className="translation-model-card-actions">{action}</div>
    </div>
  );
}

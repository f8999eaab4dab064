import { OLLAMA_DOWNLOAD_URL } from "../../endpoints";
import { formatDecimal, interpolate, useI18n, useT } from "../../i18n";
import { useOllamaPull } from "../localServer/OllamaPullProvider";
import { DISK_HEADROOM_GB, checkMinOllamaVersion, fitsOnDisk, type VisionCatalogEntry } from "../localServer/modelNames";
import { useSetOllamaModel } from "../localServer/queries";
import { openInBrowser } from "../providers/openInBrowser";
import "./aiSettings.css";

export interface VisionModelCardProps {
  row: VisionCatalogEntry;
  baseUrl: string;
  availableDiskGb: number;
  installed: boolean;
  isActive: boolean;
  recommended: boolean;
  ollamaRunning: boolean;
  isCheckingOllama: boolean;
  ollamaVersion: string | undefined;
}

export function UpdateOllamaButton() {
  const label = useT().visionErrors.updateOllama;
  return (
    <button type="button" className="ai-button" data-size="sm" onClick={() => openInBrowser(OLLAMA_DOWNLOAD_URL)}>
      {label}
    </button>
  );
}

/** One verified vision model: what it needs, and its download or use. */
export function VisionModelCard({
  row,
  baseUrl,
  availableDiskGb,
  installed,
  isActive,
  recommended,
  ollamaRunning,
  isCheckingOllama,
  ollamaVersion,
}: VisionModelCardProps) {
  const { t, locale } = useI18n();
  const texts = t.aiProviders.modelCards;
  const labels = t.aiScreens.ollama;
  const decimal = (value: number) => formatDecimal(locale, value);
  const gb = (bytes: number | undefined) => decimal((bytes ?? 0) / 1_000_000_000);
  const { tasks, startPull, cancelPull } = useOllamaPull();
  const setModel = useSetOllamaModel();
  const task = tasks[row.name];
  const fits = fitsOnDisk(row.diskGb, availableDiskGb);
  const version = checkMinOllamaVersion(ollamaVersion, row.minVersion);
  const outdated = version.status === "outdated";
  const total = task?.progress?.total ?? 0;
  const percent = total > 0 ? Math.min(100, ((task?.progress?.completed ?? 0) / total) * 100) : 0;
  const state = isActive ? "active" : installed ? "installed" : "available";
  const description = (texts.descriptions as Record<string, string>)[row.descriptionKey] ?? row.description;
  const failed = task?.status === "error" || task?.status === "cancelled";

  let actions = null;
  if (!(installed && isActive)) {
    if (installed) {
      actions = (
        <button
          type="button"
          className="ai-button"
          data-tone="primary"
          data-size="sm"
          disabled={outdated}
          title={outdated ? labels.updateFirst : undefined}
          onClick={() => setModel.mutate(row.name)}
        >
          {texts.useModel}
        </button>
      );
    } else if (task?.status === "pulling") {
      actions = (
        <div className="vision-model-progress">
          <div className="progress-track" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(percent)}>
            <div className="progress-fill" style={{ transform: `scaleX(${percent / 100})` }} />
          </div>
          <div className="vision-model-progress-line">
            <span>{task.progress?.status || "…"}</span>
            <span>
              {gb(task.progress?.completed)} / {gb(task.progress?.total)} GB
            </span>
          </div>
          <button
            type="button"
            className="ai-button"
            data-size="sm"
            style={{ alignSelf: "flex-start" }}
            onClick={() => cancelPull(row.name)}
          >
            {texts.cancel}
          </button>
        </div>
      );
    } else {
      actions = (
        <>
          {isCheckingOllama ? (
            <span className="skeleton-block" style={{ width: 180, height: 12 }} />
          ) : !ollamaRunning ? (
            <span style={{ fontSize: "var(--font-size-caption)", color: "var(--color-text-tertiary)" }}>{texts.ollamaNotRunning}</span>
          ) : !fits ? (
            <p className="ai-alert" role="alert">
              {interpolate(texts.insufficientDisk, { need: decimal(row.diskGb + DISK_HEADROOM_GB), free: decimal(availableDiskGb) })}
            </p>
          ) : null}
          <button
            type="button"
            className="ai-button"
            data-tone="primary"
            data-size="sm"
            disabled={!ollamaRunning || !fits || outdated}
            title={!ollamaRunning ? texts.needsOllamaRunning : outdated ? texts.needsOllamaUpdate : undefined}
            onClick={() => startPull(row.name, baseUrl, "vision")}
          >
            {failed ? texts.retry : interpolate(texts.install, { size: decimal(row.diskGb) })}
          </button>
          {task?.status === "error" && task.errorMessage && (
            <p className="ai-alert" role="alert">
              {task.errorMessage}
            </p>
          )}
          {task?.status === "cancelled" && (
            <span role="status" style={{ fontSize: "var(--font-size-caption)", color: "var(--color-text-secondary)" }}>
              {texts.cancelled}
            </span>
          )}
        </>
      );
    }
  }

  return (
    <div className="vision-model-card" data-model-state={state} data-model={row.name}>
      <div className="vision-model-card-header">
        <strong>{row.label}</strong>
        {isActive ? (
          <span className="ai-badge" data-tone="gold">
            {texts.inUse}
          </span>
        ) : installed ? (
          <span className="ai-badge" data-tone="success">
            {texts.installed}
          </span>
        ) : null}
        {row.featured && (
          <span className="ai-badge" data-tone="accent">
            {texts.featured}
          </span>
        )}
        <button
          type="button"
          className="icon-button"
          title={texts.openLibrary}
          aria-label={texts.openLibrary}
          onClick={() => openInBrowser(row.libraryUrl)}
        >
          ↗
        </button>
      </div>
      <div className="vision-model-card-description">
        {description} · ~{decimal(row.diskGb)} GB
        {recommended && (
          <>
            {" · "}
            <span className="ai-caption-success">{texts.fitsDevice}</span>
          </>
        )}
      </div>
      {version.status === "outdated" && (
        <div className="ai-alert" role="alert">
          <span>{interpolate(labels.outdatedCard, { required: version.required, installed: version.installed })}</span>
          <UpdateOllamaButton />
        </div>
      )}
      {actions && <div className="vision-model-card-actions">{actions}</div>}
    </div>
  );
}

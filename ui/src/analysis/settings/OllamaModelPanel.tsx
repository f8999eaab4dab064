import type { ReactNode } from "react";
import { formatDecimal, interpolate, interpolateNodes, pluralText, useI18n } from "../../i18n";
import { APP_SETTINGS, WarningIcon, useAppSetting } from "../../shell";
import { OllamaSetupNotice } from "../localServer/OllamaSetupNotice";
import {
  VISION_MODEL_CATALOG,
  catalogEntryMatches,
  checkMinOllamaVersion,
  findCatalogEntry,
  recommendVisionModel,
} from "../localServer/modelNames";
import {
  useAvailableDiskGb,
  useEffectiveOllamaModel,
  ollamaBaseUrlOf,
  useOllamaInstalledModels,
  useOllamaStatus,
  useSystemSpecs,
} from "../localServer/queries";
import { UpdateOllamaButton, VisionModelCard } from "./VisionModelCard";
import "./aiSettings.css";

const PLENTY_OF_SPACE_GB = 20;

function Fact({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div>
      <div className="ollama-fact-label">{label}</div>
      <div className="ollama-fact-value">{children ?? <span className="skeleton-block" style={{ width: 90, height: 14 }} />}</div>
    </div>
  );
}

/** This machine, the server, and the verified vision models to download or use. */
export function OllamaModelPanel() {
  const { t, locale } = useI18n();
  const texts = t.aiProviders.modelCards;
  const facts = t.aiScreens.ollama;
  const decimal = (value: number) => formatDecimal(locale, value);
  // Nothing is asked until the stored address is known, so the default server is never tried in its place.
  const stored = useAppSetting(APP_SETTINGS.ollamaBaseUrl);
  const known = stored.isSuccess;
  const baseUrl = ollamaBaseUrlOf(stored.data);
  const specs = useSystemSpecs().data;
  const disk = useAvailableDiskGb().data;
  const freeGb = disk ?? 0;
  const status = useOllamaStatus(baseUrl, { enabled: known });
  const running = known && status.data?.running === true;
  const version = status.data?.version;
  const installed = useOllamaInstalledModels(baseUrl, running).data ?? [];
  const { effective } = useEffectiveOllamaModel(baseUrl, running);
  const recommended = specs ? recommendVisionModel(specs) : undefined;
  const activeRow = effective ? findCatalogEntry(effective) : undefined;
  const activeCheck = checkMinOllamaVersion(version, activeRow?.minVersion);

  return (
    <section aria-label="Ollama">
      <div className="ollama-facts">
        <Fact label={facts.os}>{specs?.os}</Fact>
        <Fact label={facts.memoryGpu}>
          {specs
            ? [
                interpolate(facts.ram, { size: decimal(specs.totalRamGb) }),
                pluralText(locale, specs.cpuCores, { one: facts.coresOne, other: facts.coresOther }),
                ...(specs.gpuName ? [specs.gpuName] : []),
              ].join(" · ")
            : undefined}
        </Fact>
        <Fact label={facts.availableDisk}>
          {disk !== undefined ? (
            <>
              {decimal(disk)} GB
              {disk >= PLENTY_OF_SPACE_GB && (
                <div className="ai-caption-success" style={{ fontSize: "var(--font-size-caption)", fontWeight: 400 }}>
                  {texts.plentyOfSpace}
                </div>
              )}
            </>
          ) : undefined}
        </Fact>
        <Fact label={facts.status}>
          {status.data ? (
            <span data-testid="ollama-status">
              <span className="ollama-status-dot" data-running={running ? "true" : "false"} />
              {running ? (version ? interpolate(facts.runningVersion, { version }) : facts.running) : facts.notRunning}
            </span>
          ) : undefined}
        </Fact>
      </div>
      {activeRow && activeCheck.status === "outdated" && (
        <div className="ai-alert" role="alert">
          <span>
            {interpolateNodes(texts.outdatedModel, {
              model: <strong>{activeRow.label}</strong>,
              required: activeCheck.required,
              installed: activeCheck.installed,
            })}
          </span>
          <UpdateOllamaButton />
        </div>
      )}
      {status.data && !running ? (
        <OllamaSetupNotice />
      ) : (
        <>
          <h3 style={{ marginTop: "var(--space-2)" }}>{texts.listTitle}</h3>
          <p style={{ fontSize: "var(--font-size-caption)", color: "var(--color-text-tertiary)" }}>{texts.listCaption}</p>
          <p className="ai-note">
            <WarningIcon size={14} />
            <span>{texts.visionOnlyNotice}</span>
          </p>
          <div className="vision-model-list">
            {VISION_MODEL_CATALOG.map((row) => (
              <VisionModelCard
                key={row.name}
                row={row}
                baseUrl={baseUrl}
                availableDiskGb={freeGb}
                installed={installed.some((model) => catalogEntryMatches(row, model.name))}
                isActive={effective !== undefined && catalogEntryMatches(row, effective)}
                recommended={row.name === recommended}
                ollamaRunning={running}
                isCheckingOllama={status.isPending}
                ollamaVersion={version}
              />
            ))}
          </div>
        </>
      )}
    </section>
  );
}

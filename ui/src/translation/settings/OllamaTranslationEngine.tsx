import { useMemo } from "react";
import { OllamaSetupNotice } from "../../analysis/localServer/OllamaSetupNotice";
import { useOllamaPull } from "../../analysis/localServer/OllamaPullProvider";
import { RefreshModelsButton } from "../../analysis/localServer/RefreshModelsButton";
import { useOllamaBaseUrl, useOllamaInstalledModels, useOllamaModelRefresh, useOllamaStatus } from "../../analysis/localServer/queries";
import { useT } from "../../i18n";
import { CustomSelect, LabeledField, type SelectOption } from "../../shell";
import { TranslationModelCard } from "./TranslationModelCard";
import { looksLikeVisionModel, TRANSLATION_MODEL_CARDS } from "./translationModels";
import type { TranslationSettings, TranslationSettingWriters } from "./translationSettingsState";
import { useAvailableDiskGb } from "./translationSettingsState";

/** The local engine: the model select and the recommended translation models. */
export function OllamaTranslationEngine({
  settings,
  write,
  openRequest,
}: {
  settings: TranslationSettings;
  write: TranslationSettingWriters;
  openRequest: number;
}) {
  const t = useT().translationSettings;
  const baseUrl = useOllamaBaseUrl();
  const status = useOllamaStatus(baseUrl);
  const installed = useOllamaInstalledModels(baseUrl, true);
  const refresh = useOllamaModelRefresh(baseUrl);
  const disk = useAvailableDiskGb();
  const pull = useOllamaPull();
  const stored = settings.ollamaModel;
  const running = status.data?.running;

  const known = useMemo(() => {
    const models = (installed.data ?? []).map((model) => ({ name: model.name, family: model.family, families: model.families }));
    if (stored && !models.some((model) => model.name === stored)) models.push({ name: stored, family: undefined, families: undefined });
    return models;
  }, [installed.data, stored]);

  const options: SelectOption[] = useMemo(() => {
    if (known.length === 0) return [{ value: "", label: t.translationModel.noModelsInstalled }];
    const byName = (a: { name: string }, b: { name: string }) => a.name.localeCompare(b.name);
    const text = known.filter((model) => !looksLikeVisionModel(model)).sort(byName);
    const vision = known.filter((model) => looksLikeVisionModel(model)).sort(byName);
    return [
      { value: "", label: t.translationModel.selectPlaceholder },
      ...text.map((model) => ({ value: model.name, label: model.name })),
      ...vision.map((model, index) => ({
        value: model.name,
        label: `${model.name} ${t.translationModel.visionModelOption}`,
        disabled: true,
        dividerBefore: index === 0,
      })),
    ];
  }, [known, t]);

  const choose = (value: string) => {
    const name = value.trim();
    if (name === (stored ?? "")) return;
    write.ollamaModel.mutate(name);
    if (name === "" && settings.backgroundOn) write.enabled.mutate(false);
  };
  const storedIsVision = stored !== null && looksLikeVisionModel(known.find((model) => model.name === stored) ?? { name: stored });

  return (
    <>
      <LabeledField
        label={t.translationModel.label}
        caption={
          <>
            {t.translationModel.caption}
            {storedIsVision && <span className="translation-warning">{t.translationModel.visionModelWarning}</span>}
          </>
        }
      >
        <CustomSelect
          id="tag-translation-model"
          fullWidth
          aria-label={t.translationModel.label}
          value={known.length === 0 ? "" : (stored ?? "")}
          options={options}
          disabled={known.length === 0}
          onOpen={() => void refresh.ifStale()}
          openRequest={openRequest || undefined}
          onChange={choose}
        />
      </LabeledField>
      <RefreshModelsButton baseUrl={baseUrl} />

      <h3 className="translation-subsection-title">{t.modelCards.title}</h3>
      {status.isSuccess && running === false ? (
        <OllamaSetupNotice />
      ) : (
        <>
          <p className="translation-muted">{t.modelCards.caption}</p>
          <div className="translation-model-cards">
            {TRANSLATION_MODEL_CARDS.map((model) => (
              <TranslationModelCard
                key={model.name}
                model={model}
                storedModel={stored}
                installed={installed.data ?? []}
                ollamaRunning={running}
                freeDiskGb={disk.data}
                task={pull.tasks[model.name]}
                onUse={() => write.ollamaModel.mutate(model.name)}
                onInstall={() => pull.startPull(model.name, baseUrl, "translation")}
                onCancel={() => pull.cancelPull(model.name)}
              />
            ))}
          </div>
        </>
      )}
    </>
  );
}

import { useEffect, useRef, useState, type ReactNode } from "react";
import { useT } from "../../i18n";
import { CustomSelect, LabeledField, SettingsCard, ToggleSwitch } from "../../shell";
import { CustomTranslationServer } from "./CustomTranslationServer";
import { InfoTip } from "./InfoTip";
import { OllamaTranslationEngine } from "./OllamaTranslationEngine";
import { TargetLanguageField } from "./TargetLanguageField";
import { useTranslationSettings, useTranslationSettingWriters } from "./translationSettingsState";
import "./translationSettings.css";

function ToggleRow({
  title,
  subtitle,
  tooltip,
  checked,
  locked = false,
  lockedHint,
  onToggle,
}: {
  title: string;
  subtitle: string;
  tooltip: string;
  checked: boolean;
  locked?: boolean;
  lockedHint?: ReactNode;
  onToggle: () => void;
}) {
  return (
    <div className="setting-row translation-toggle-row" data-locked={locked || undefined} onClick={onToggle}>
      <div className="setting-row-text">
        <div className="setting-row-title translation-label-with-tip">
          {title}
          <InfoTip text={tooltip} />
        </div>
        <div className="setting-row-caption">{subtitle}</div>
        {locked && lockedHint && <div className="translation-locked-hint">{lockedHint}</div>}
      </div>
      <div className="setting-row-control">
        <ToggleSwitch checked={checked} locked={locked} label={title} onChange={onToggle} />
      </div>
    </div>
  );
}

/** The Tag Translation page: target language, what translations do, and the engine that makes them. */
export function TagTranslationTab() {
  const t = useT().translationSettings;
  const settings = useTranslationSettings();
  const write = useTranslationSettingWriters();
  const modelField = useRef<HTMLDivElement>(null);
  const [openModelSelect, setOpenModelSelect] = useState(0);

  // A switch left on for an engine without a model would promise work that cannot run.
  const enabledWrite = write.enabled;
  const autoOffFor = useRef<string | null>(null);
  const mismatch = settings.loaded && settings.enabledStored && settings.effectiveModel === null;
  const mismatchKey = mismatch ? settings.engine : null;
  useEffect(() => {
    if (mismatchKey === null) {
      autoOffFor.current = null;
      return;
    }
    if (enabledWrite.isPending || autoOffFor.current === mismatchKey) return;
    autoOffFor.current = mismatchKey;
    enabledWrite.mutate(false);
  }, [mismatchKey, enabledWrite]);

  const locked = settings.effectiveModel === null;
  const toggleBackground = () => {
    if (!locked) {
      enabledWrite.mutate(!settings.backgroundOn);
      return;
    }
    modelField.current?.scrollIntoView({ block: "center", behavior: "smooth" });
    requestAnimationFrame(() => requestAnimationFrame(() => setOpenModelSelect((count) => count + 1)));
  };

  return (
    <div className="translation-settings">
      <SettingsCard>
        <TargetLanguageField language={settings.language} onChange={(code) => write.language.mutate(code)} />
      </SettingsCard>

      <SettingsCard>
        <h2 className="translation-section-title">{t.behaviorSectionTitle}</h2>
        <ToggleRow
          title={t.showInline.label}
          subtitle={t.showInline.subtitle}
          tooltip={t.showInline.tooltip}
          checked={settings.showInline}
          onToggle={() => write.showInline.mutate(!settings.showInline)}
        />
        <ToggleRow
          title={t.includeInCloudDecompose.label}
          subtitle={t.includeInCloudDecompose.subtitle}
          tooltip={t.includeInCloudDecompose.tooltip}
          checked={settings.includeInCloud}
          onToggle={() => write.includeInCloud.mutate(!settings.includeInCloud)}
        />
        <ToggleRow
          title={t.enableLocalTranslation.label}
          subtitle={t.enableLocalTranslation.subtitle}
          tooltip={t.enableLocalTranslation.tooltip}
          checked={settings.backgroundOn}
          locked={locked}
          lockedHint={t.enableLocalTranslation.lockedHint}
          onToggle={toggleBackground}
        />
      </SettingsCard>

      <SettingsCard>
        <LabeledField label={t.engine.label} caption={settings.engine === "ollama" ? t.engine.ollamaHint : undefined}>
          <CustomSelect
            fullWidth
            aria-label={t.engine.label}
            value={settings.engine}
            options={[
              { value: "ollama", label: t.engine.ollama },
              { value: "custom", label: t.engine.custom },
            ]}
            onChange={(value) => value !== settings.engine && write.engine.mutate(value)}
          />
        </LabeledField>
        <div ref={modelField}>
          {settings.engine === "ollama" ? (
            <OllamaTranslationEngine settings={settings} write={write} openRequest={openModelSelect} />
          ) : (
            <CustomTranslationServer settings={settings} write={write} />
          )}
        </div>
      </SettingsCard>
    </div>
  );
}

import type { ReactNode } from "react";
import { useT } from "../../i18n";
import { APP_SETTINGS, CustomSelect, LabeledField, SettingsCard, useAppSetting, useSetAppSetting, type AppSettingKey } from "../../shell";
import "./aiSettings.css";

function InfoLine({ children }: { children: string }) {
  return (
    <span style={{ display: "flex", gap: 6, marginTop: "var(--space-1)" }}>
      <span className="info-tooltip-icon" aria-hidden="true">
        i
      </span>
      <span>{children}</span>
    </span>
  );
}

/** A select bound to one setting; a value it does not offer shows as the default. */
function SettingSelect({
  setting,
  label,
  caption,
  fallback,
  options,
}: {
  setting: AppSettingKey;
  label: string;
  caption: ReactNode;
  fallback: string;
  options: { value: string; label: string }[];
}) {
  const stored = useAppSetting(setting).data;
  const write = useSetAppSetting(setting);
  const value = options.some((option) => option.value === stored) ? stored! : fallback;
  return (
    <LabeledField label={label} caption={caption}>
      <CustomSelect fullWidth aria-label={label} value={value} onChange={(next) => write.mutate(next)} options={options} />
    </LabeledField>
  );
}

export function VisionResolutionSelect() {
  const texts = useT().aiProviders.visionResolution;
  return (
    <SettingSelect
      setting={APP_SETTINGS.visionImageResolution}
      label={texts.label}
      caption={texts.caption}
      fallback="fast"
      options={[
        { value: "fast", label: texts.optionFast },
        { value: "balanced", label: texts.optionBalanced },
        { value: "quality", label: texts.optionQuality },
      ]}
    />
  );
}

export function TagDensitySelect() {
  const texts = useT().aiProviders.tagDensity;
  return (
    <SettingSelect
      setting={APP_SETTINGS.decomposeTagDensity}
      label={texts.label}
      caption={
        <>
          {texts.caption}
          <InfoLine>{texts.tip}</InfoLine>
        </>
      }
      fallback="standard"
      options={[
        { value: "compact", label: texts.optionCompact },
        { value: "standard", label: texts.optionStandard },
        { value: "exhaustive", label: texts.optionExhaustive },
      ]}
    />
  );
}

export function AutoDecomposeToggle() {
  const texts = useT().aiProviders.autoDecompose;
  const stored = useAppSetting(APP_SETTINGS.autoDecompose).data;
  const write = useSetAppSetting<boolean>(APP_SETTINGS.autoDecompose);
  return (
    <LabeledField
      label={texts.label}
      caption={
        <>
          {texts.caption}
          <InfoLine>{texts.tip}</InfoLine>
        </>
      }
    >
      <label className="ai-checkbox">
        <input type="checkbox" checked={stored !== "false"} onChange={(event) => write.mutate(event.target.checked)} />
        {texts.checkboxLabel}
      </label>
    </LabeledField>
  );
}

export function AnalysisTab() {
  return (
    <SettingsCard>
      <VisionResolutionSelect />
      <TagDensitySelect />
      <AutoDecomposeToggle />
    </SettingsCard>
  );
}

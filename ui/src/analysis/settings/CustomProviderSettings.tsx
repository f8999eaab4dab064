import { useState } from "react";
import { useT } from "../../i18n";
import { APP_SETTINGS, LabeledField, SettingsCard, WarningIcon, useAppSetting, useSetAppSetting } from "../../shell";
import { ApiKeyField } from "../providers/ApiKeyField";
import { validateBaseUrl } from "../providers/baseUrl";
import { ConnectionTestButton } from "../providers/ConnectionTestButton";
import { testOpenAiCompatibleServer } from "../providers/connectionTests";
import "./aiSettings.css";

const textFieldProps = { spellCheck: false, autoCapitalize: "off", autoCorrect: "off", className: "text-input" } as const;

/** Typed text that starts as the stored value and follows it whenever it changes. */
function useStoredText(stored: string | null | undefined) {
  const [text, setText] = useState(stored ?? "");
  const [last, setLast] = useState(stored);
  if (stored !== last) {
    setLast(stored);
    if (stored) setText(stored);
  }
  return [text, setText] as const;
}

/** Any server that speaks the OpenAI API: its address, model name and optional key. */
export function CustomProviderSettings() {
  const texts = useT().aiProviders.custom;
  const savedBase = useAppSetting(APP_SETTINGS.customBaseUrl).data;
  const savedModel = useAppSetting(APP_SETTINGS.customModel).data;
  const setBase = useSetAppSetting(APP_SETTINGS.customBaseUrl);
  const setModel = useSetAppSetting(APP_SETTINGS.customModel);
  const [base, setBaseText] = useStoredText(savedBase);
  const [model, setModelText] = useStoredText(savedModel);
  const [touched, setTouched] = useState(false);

  const check = validateBaseUrl(base);
  const problem = touched && base.trim() !== "" && !check.ok ? texts.problems[check.problem] : null;

  const leaveBase = () => {
    setTouched(true);
    if (!check.ok) return;
    setBaseText(check.url);
    if (check.url !== savedBase) setBase.mutate(check.url);
  };

  const leaveModel = () => {
    const name = model.trim();
    if (name && name !== savedModel) setModel.mutate(name);
  };

  return (
    <>
      <SettingsCard>
        <p className="ai-intro">{texts.intro}</p>
        <LabeledField
          label={texts.baseUrlLabel}
          caption={problem ? <span className="ai-caption-danger">{problem}</span> : texts.baseUrlHint}
        >
          <input
            {...textFieldProps}
            aria-label={texts.baseUrlLabel}
            data-invalid={problem ? "true" : undefined}
            placeholder="http://127.0.0.1:8000/v1"
            value={base}
            onChange={(event) => setBaseText(event.target.value)}
            onBlur={leaveBase}
          />
          {check.ok && check.plaintextRemote && (
            <p className="ai-note" role="note">
              <WarningIcon size={14} />
              <span>{texts.plaintextWarning}</span>
            </p>
          )}
        </LabeledField>
        <LabeledField label={texts.modelLabel} caption={texts.modelHint}>
          <input
            {...textFieldProps}
            aria-label={texts.modelLabel}
            placeholder="Qwen/Qwen2-VL-7B-Instruct"
            value={model}
            onChange={(event) => setModelText(event.target.value)}
            onBlur={leaveModel}
          />
        </LabeledField>
        <div className="ai-test">
          <ConnectionTestButton
            run={async () => {
              const address = base.trim() ? base : (savedBase ?? "");
              return testOpenAiCompatibleServer(address, "custom", model.trim() || (savedModel ?? undefined));
            }}
          />
        </div>
      </SettingsCard>
      <SettingsCard>
        <ApiKeyField
          provider="custom"
          label={texts.apiKeyLabel}
          placeholder={texts.apiKeyPlaceholder}
          caption={`${texts.apiKeyHint} ${texts.corsHint}`}
        />
      </SettingsCard>
    </>
  );
}

import { useEffect, useState } from "react";
import { ApiKeyField } from "../../analysis/providers/ApiKeyField";
import { validateBaseUrl } from "../../analysis/providers/baseUrl";
import { ConnectionTestButton } from "../../analysis/providers/ConnectionTestButton";
import { testOpenAiCompatibleServer } from "../../analysis/providers/connectionTests";
import { useT } from "../../i18n";
import { LabeledField, ToggleSwitch } from "../../shell";
import { resolveCustomTranslationServer } from "../engine/translationCall";
import type { TranslationSettings, TranslationSettingWriters } from "./translationSettingsState";

const PLACEHOLDER_BASE_URL = "http://127.0.0.1:8000/v1";

/** The user's own OpenAI-compatible server: its address, key and model, and a connection test. */
export function CustomTranslationServer({ settings, write }: { settings: TranslationSettings; write: TranslationSettingWriters }) {
  const t = useT();
  const texts = t.translationSettings.engine;
  const custom = t.aiProviders.custom;
  const [baseUrl, setBaseUrl] = useState(settings.customBaseUrl ?? "");
  const [touched, setTouched] = useState(false);
  const [model, setModel] = useState(settings.customModel ?? "");
  useEffect(() => setBaseUrl(settings.customBaseUrl ?? ""), [settings.customBaseUrl]);
  useEffect(() => setModel(settings.customModel ?? ""), [settings.customModel]);

  const check = baseUrl.trim() === "" ? null : validateBaseUrl(baseUrl);
  const problem = touched && check && !check.ok ? custom.problems[check.problem] : null;
  const plaintext = check?.ok === true && check.plaintextRemote;

  const leaveBaseUrl = () => {
    setTouched(true);
    if (!check?.ok) return;
    setBaseUrl(check.url);
    if (check.url !== settings.customBaseUrl) write.customBaseUrl.mutate(check.url);
  };
  const leaveModel = () => {
    const trimmed = model.trim();
    if (trimmed !== (settings.customModel ?? "")) write.customModel.mutate(trimmed);
  };
  const test = async () => {
    const server = resolveCustomTranslationServer({
      useVisionServer: settings.useVisionServer,
      ownBaseUrl: baseUrl.trim() || settings.customBaseUrl,
      visionBaseUrl: settings.visionBaseUrl,
    });
    if (!server.ok) return null;
    return testOpenAiCompatibleServer(server.baseUrl, server.apiKeySlot, model.trim() || settings.customModel || undefined);
  };

  return (
    <div className="translation-custom-server">
      <p className="translation-muted">{texts.customIntro}</p>
      <div className="setting-row translation-toggle-row" onClick={() => write.useVisionServer.mutate(!settings.useVisionServer)}>
        <div className="setting-row-text">
          <div className="setting-row-title">{texts.useVisionServerLabel}</div>
          <div className="setting-row-caption">{texts.useVisionServerHint}</div>
        </div>
        <div className="setting-row-control">
          <ToggleSwitch
            checked={settings.useVisionServer}
            label={texts.useVisionServerLabel}
            onChange={(checked) => write.useVisionServer.mutate(checked)}
          />
        </div>
      </div>
      {settings.useVisionServer ? (
        <LabeledField label={custom.baseUrlLabel}>
          <input
            className="text-input"
            readOnly
            value={settings.visionBaseUrl ?? ""}
            placeholder={PLACEHOLDER_BASE_URL}
            aria-label={custom.baseUrlLabel}
          />
          {!settings.visionBaseUrl && (
            <p className="translation-alert" role="alert">
              {texts.visionServerMissing}
            </p>
          )}
        </LabeledField>
      ) : (
        <>
          <LabeledField
            label={custom.baseUrlLabel}
            caption={
              problem ? (
                <span className="translation-problem">{problem}</span>
              ) : (
                <>
                  {custom.baseUrlHint}
                  {plaintext && <span className="translation-warning">{custom.plaintextWarning}</span>}
                </>
              )
            }
          >
            <input
              className="text-input"
              aria-label={custom.baseUrlLabel}
              data-invalid={problem ? "true" : undefined}
              placeholder={PLACEHOLDER_BASE_URL}
              value={baseUrl}
              onChange={(event) => setBaseUrl(event.target.value)}
              onBlur={leaveBaseUrl}
            />
          </LabeledField>
          <ApiKeyField
            provider="custom_translation"
            label={custom.apiKeyLabel}
            placeholder={custom.apiKeyPlaceholder}
            caption={custom.apiKeyHint}
          />
        </>
      )}
      <LabeledField label={texts.modelLabel} caption={texts.modelHint}>
        <input
          className="text-input"
          aria-label={texts.modelLabel}
          placeholder="Qwen/Qwen2.5-3B-Instruct"
          value={model}
          onChange={(event) => setModel(event.target.value)}
          onBlur={leaveModel}
        />
      </LabeledField>
      <ConnectionTestButton run={test} />
    </div>
  );
}

import { useState } from "react";
import { interpolateNodes, useT } from "../../i18n";
import { APP_SETTINGS, CustomSelect, LabeledField, SettingsCard, WarningIcon, useAppSetting, failureMessage } from "../../shell";
import { RefreshModelsButton } from "../localServer/RefreshModelsButton";
import { isVisionModelName } from "../localServer/modelNames";
import { OLLAMA_DEFAULT_BASE_URL } from "../localServer/ollamaClient";
import {
  useEffectiveOllamaModel,
  useOllamaInstalledModels,
  useOllamaModelRefresh,
  useSetOllamaBaseUrl,
  useSetOllamaModel,
} from "../localServer/queries";
import { ConnectionTestButton } from "../providers/ConnectionTestButton";
import { testOllamaServer } from "../providers/connectionTests";
import "./aiSettings.css";

const withoutTrailingSlashes = (url: string) => url.replace(/\/+$/, "");

function Chevron() {
  return (
    <span className="advanced-toggle-chevron" aria-hidden="true">
      <svg width={10} height={10} viewBox="0 0 10 10">
        <polyline points="3,1.5 7,5 3,8.5" fill="none" stroke="currentColor" strokeWidth="1.5" />
      </svg>
    </span>
  );
}

/** The local server: the active model among the installed ones, the test, and its address. */
export function OllamaProviderSettings() {
  const t = useT();
  const texts = t.aiProviders.ollama;
  const labels = t.aiScreens.ollama;
  const storedQuery = useAppSetting(APP_SETTINGS.ollamaBaseUrl);
  const storedBase = storedQuery.data;
  const known = storedQuery.isSuccess;
  const setBase = useSetOllamaBaseUrl();
  const setModel = useSetOllamaModel();
  const [edited, setEdited] = useState(OLLAMA_DEFAULT_BASE_URL);
  // The address the lists are read from: the edited text once the user leaves the field, so
  // half-typed addresses are never asked.
  const [active, setActive] = useState(OLLAMA_DEFAULT_BASE_URL);
  const [advanced, setAdvanced] = useState(false);
  const [seenStored, setSeenStored] = useState<string | null | undefined>(undefined);
  if (storedBase !== seenStored) {
    setSeenStored(storedBase);
    if (storedBase) {
      setEdited(storedBase);
      setActive(storedBase.trim());
      if (seenStored === undefined && withoutTrailingSlashes(storedBase.trim()) !== OLLAMA_DEFAULT_BASE_URL) setAdvanced(true);
    }
  }
  const baseUrl = active || OLLAMA_DEFAULT_BASE_URL;

  const installed = useOllamaInstalledModels(baseUrl, known).data ?? [];
  const { configured, effective, match } = useEffectiveOllamaModel(baseUrl, known);
  const refresh = useOllamaModelRefresh(baseUrl);

  const options =
    installed.length > 0
      ? [
          { value: "", label: labels.pickModel },
          ...installed.map((model) => {
            const vision = isVisionModelName(model.name);
            return { value: model.name, label: vision ? model.name : `${model.name} ${texts.noVisionSuffix}`, disabled: !vision };
          }),
        ]
      : [{ value: "", label: configured || labels.noModelsInstalled }];
  const value = installed.find((model) => model.name === effective)?.name ?? "";

  let caption = null;
  if (configured && !isVisionModelName(configured)) {
    caption = (
      <span className="ai-caption-danger" style={{ display: "inline-flex", gap: 6 }}>
        <WarningIcon size={13} />
        {texts.notVisionModel}
      </span>
    );
  } else if (configured && effective && (match === "latest-alias" || match === "base")) {
    caption = (
      <span>
        {interpolateNodes(texts.aliasResolved, {
          saved: <code className="ai-code">{configured}</code>,
          installed: <code className="ai-code">{effective}</code>,
          command: <code className="ai-code">ollama cp</code>,
        })}
      </span>
    );
  }

  const leaveBase = () => {
    const text = edited.trim();
    setActive(text);
    if (text) setBase.mutate(text);
  };

  const failure = setBase.error ?? setModel.error;

  return (
    <SettingsCard>
      <p className="ai-intro">{texts.intro}</p>
      <LabeledField label={labels.activeModel} caption={caption ?? undefined}>
        <CustomSelect
          fullWidth
          aria-label={labels.activeModel}
          disabled={installed.length === 0}
          value={value}
          options={options}
          onOpen={() => void refresh.ifStale()}
          onChange={(name) => {
            if (name) setModel.mutate(name);
          }}
        />
      </LabeledField>
      <p style={{ fontSize: "var(--font-size-caption)", color: "var(--color-text-tertiary)", marginBottom: "var(--space-3)" }}>
        {texts.recommendedModels} <code className="ai-code">llama3.2-vision</code>, <code className="ai-code">minicpm-v</code>
      </p>
      <div className="ai-row ai-test" style={{ alignItems: "flex-start" }}>
        <ConnectionTestButton run={() => testOllamaServer(edited.trim() || OLLAMA_DEFAULT_BASE_URL, configured)} />
        <RefreshModelsButton baseUrl={baseUrl} />
      </div>
      <button type="button" className="advanced-toggle" aria-expanded={advanced} onClick={() => setAdvanced((open) => !open)}>
        <Chevron />
        {texts.advancedLabel}
      </button>
      {advanced && (
        <div className="advanced-section">
          <LabeledField label={t.aiProviders.custom.baseUrlLabel} caption={texts.baseUrlCaption}>
            <input
              className="text-input"
              aria-label={t.aiProviders.custom.baseUrlLabel}
              spellCheck={false}
              autoCapitalize="off"
              autoCorrect="off"
              placeholder={OLLAMA_DEFAULT_BASE_URL}
              value={edited}
              onChange={(event) => setEdited(event.target.value)}
              onBlur={leaveBase}
            />
          </LabeledField>
        </div>
      )}
      {failure && (
        <p role="alert" className="ai-caption-danger" style={{ fontSize: "var(--font-size-caption)" }}>
          {failureMessage(t, failure)}
        </p>
      )}
    </SettingsCard>
  );
}

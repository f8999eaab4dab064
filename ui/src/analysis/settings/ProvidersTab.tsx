import { useT } from "../../i18n";
import { CustomSelect, LabeledField, SettingsCard } from "../../shell";
import type { ProviderId } from "../providers/providerKinds";
import { useSetVisionProvider, useVisionProvider } from "../providers/queries";
import { ClearApiKeySection } from "./ClearApiKeySection";
import { CloudProviderSettings } from "./CloudProviderSettings";
import { CustomProviderSettings } from "./CustomProviderSettings";
import { GeminiProviderSettings } from "./GeminiProviderSettings";
import { OllamaModelPanel } from "./OllamaModelPanel";
import { OllamaProviderSettings } from "./OllamaProviderSettings";
import { SettingsSkeleton } from "./SettingsSkeleton";
import "./aiSettings.css";

export function VisionProviderSelect() {
  const t = useT();
  const providerLabel = t.aiProviders.geminiModel.providerLabel;
  const provider = useVisionProvider().data ?? "gemini";
  const setProvider = useSetVisionProvider();
  return (
    <SettingsCard>
      <LabeledField label={t.aiScreens.visionProvider} style={{ marginBottom: 0 }}>
        <CustomSelect
          fullWidth
          aria-label={t.aiScreens.visionProvider}
          value={provider}
          onChange={(value) => setProvider.mutate(value)}
          options={[
            { value: "openai", label: "OpenAI" },
            { value: "anthropic", label: "Anthropic" },
            { value: "gemini", label: providerLabel },
            { value: "ollama", label: t.aiScreens.ollamaLocal },
            { value: "custom", label: t.aiScreens.customServer },
          ]}
        />
      </LabeledField>
    </SettingsCard>
  );
}

function ProviderPanel({ provider }: { provider: string }) {
  switch (provider) {
    case "gemini":
      return <GeminiProviderSettings />;
    case "openai":
    case "anthropic":
      return <CloudProviderSettings provider={provider} />;
    case "custom":
      return <CustomProviderSettings />;
    case "ollama":
      return (
        <>
          <OllamaProviderSettings />
          <OllamaModelPanel />
        </>
      );
    default:
      return null;
  }
}

const KNOWN_PROVIDERS: readonly string[] = ["gemini", "openai", "anthropic", "ollama", "custom"];

/** The vision provider, its own settings, and the removal of its saved key. */
export function ProvidersTab() {
  const provider = useVisionProvider();
  if (provider.data === undefined) return <SettingsSkeleton />;
  const chosen = provider.data;
  return (
    <>
      <VisionProviderSelect />
      <ProviderPanel provider={chosen} />
      {KNOWN_PROVIDERS.includes(chosen) && <ClearApiKeySection provider={chosen as ProviderId} />}
    </>
  );
}

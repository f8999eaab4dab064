import { API_KEY_PAGES } from "../../endpoints";
import { interpolate, useT } from "../../i18n";
import { SettingsCard } from "../../shell";
import { ApiKeyField } from "../providers/ApiKeyField";
import { openInBrowser } from "../providers/openInBrowser";
import { PROVIDER_LABELS } from "../providers/providerKinds";
import { ModelField, ThinkingLevelSelect, useAutoChainText, useModelChoice } from "./modelChoice";

/** OpenAI's or Anthropic's key, model and thinking level. */
export function CloudProviderSettings({ provider }: { provider: "openai" | "anthropic" }) {
  const texts = useT().aiProviders.autoModel;
  const choice = useModelChoice(provider);
  const chainText = useAutoChainText(provider);
  return (
    <>
      <SettingsCard>
        <ApiKeyField provider={provider} />
      </SettingsCard>
      <SettingsCard>
        <ModelField
          choice={choice}
          options={[{ value: "auto", label: texts.option }]}
          placeholder={provider === "openai" ? "gpt-..." : "claude-..."}
          autoCaption={texts.caption}
          chainText={chainText}
          link={{
            label: interpolate(texts.getKey, { provider: PROVIDER_LABELS[provider] }),
            onOpen: () => openInBrowser(API_KEY_PAGES[provider]),
          }}
        />
        <ThinkingLevelSelect provider={provider} />
      </SettingsCard>
    </>
  );
}

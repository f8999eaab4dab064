import { API_KEY_PAGES } from "../../endpoints";
import { useT } from "../../i18n";
import { SettingsCard } from "../../shell";
import { ApiKeyField } from "../providers/ApiKeyField";
import { BUILTIN_MODEL_RECOMMENDATIONS } from "../providers/modelCatalog";
import { openInBrowser } from "../providers/openInBrowser";
import { useGeminiRateTier, useSetGeminiRateTier } from "../providers/queries";
import { ModelField, ThinkingLevelSelect, useAutoChainText, useModelChoice } from "./modelChoice";

/** The first built-in Gemini candidate, offered as the pinned "Latest Flash". */
export const LATEST_FLASH_MODEL = BUILTIN_MODEL_RECOMMENDATIONS.providers.gemini.candidates[0]!;

export function GeminiPlanChoice() {
  const texts = useT().aiProviders.geminiTier;
  const tier = useGeminiRateTier().data ?? "free";
  const setTier = useSetGeminiRateTier();
  const shown = setTier.isPending ? setTier.variables : tier;
  const options = [
    { value: "free", title: texts.freeLabel, text: texts.freeDescription },
    { value: "paid", title: texts.paidLabel, text: texts.paidDescription },
  ];
  return (
    <fieldset className="ai-plan">
      <legend>{texts.label}</legend>
      {options.map((option) => (
        <label key={option.value} className="ai-plan-option">
          <input
            type="radio"
            name="gemini-plan"
            value={option.value}
            checked={shown === option.value}
            onChange={() => setTier.mutate(option.value)}
          />
          <span>
            <span className="ai-plan-option-title">{option.title}</span>
            <br />
            <span className="ai-plan-option-text">{option.text}</span>
          </span>
        </label>
      ))}
    </fieldset>
  );
}

export function GeminiProviderSettings() {
  const t = useT();
  const texts = t.aiProviders.geminiModel;
  const choice = useModelChoice("gemini", LATEST_FLASH_MODEL);
  const chainText = useAutoChainText("gemini");
  return (
    <>
      <SettingsCard>
        <ApiKeyField provider="gemini" />
        <GeminiPlanChoice />
      </SettingsCard>
      <SettingsCard>
        <ModelField
          choice={choice}
          options={[
            { value: "auto", label: texts.modelAuto },
            { value: LATEST_FLASH_MODEL, label: `${LATEST_FLASH_MODEL} ${texts.latestFlashSuffix}` },
          ]}
          placeholder="gemini-..."
          autoCaption={texts.autoCaption}
          chainText={chainText}
          link={{ label: t.aiScreens.geminiKeyLink, onOpen: () => openInBrowser(API_KEY_PAGES.gemini) }}
        />
        <ThinkingLevelSelect provider="gemini" />
      </SettingsCard>
    </>
  );
}

// The cloud providers' model field, shared by Gemini and the other two: Auto, an optional pinned
// id of its own, or a typed id that is written when the input loses focus.
import { useState } from "react";
import { useT } from "../../i18n";
import { CustomSelect, LabeledField, type SelectOption } from "../../shell";
import { BUILTIN_MODEL_RECOMMENDATIONS } from "../providers/modelCatalog";
import { isAutoModelSetting, type CloudProviderId } from "../providers/providerKinds";
import {
  useAutoModelChain,
  useCloudModelSetting,
  useSetCloudModelSetting,
  useSetThinkingLevel,
  useThinkingLevel,
} from "../providers/queries";
import "./aiSettings.css";

const MANUAL = "manual";

export interface ModelChoice {
  /** "auto", the pinned id, or "manual". */
  mode: string;
  saved: string | null | undefined;
  typed: string;
  setTyped: (text: string) => void;
  choose: (value: string) => void;
  /** Writes the typed id, trimmed, unless it is blank or already saved. */
  commit: () => void;
}

export function useModelChoice(provider: CloudProviderId, pinned?: string): ModelChoice {
  const saved = useCloudModelSetting(provider).data;
  const setModel = useSetCloudModelSetting(provider);
  const savedMode = isAutoModelSetting(saved) ? "auto" : saved === pinned ? pinned! : MANUAL;
  const [picked, setPicked] = useState<string | null>(null);
  const [typed, setTyped] = useState(savedMode === MANUAL ? (saved ?? "") : "");
  // The mode and the input follow the stored value whenever it changes.
  const [lastSaved, setLastSaved] = useState(saved);
  if (saved !== lastSaved) {
    setLastSaved(saved);
    setPicked(null);
    setTyped(savedMode === MANUAL ? (saved ?? "") : "");
  }
  return {
    mode: picked ?? savedMode,
    saved,
    typed,
    setTyped,
    choose: (value) => {
      if (value === MANUAL) {
        if (savedMode !== MANUAL) setTyped("");
        setPicked(MANUAL);
        return;
      }
      setPicked(null);
      setModel.mutate(value);
    },
    commit: () => {
      const id = typed.trim();
      if (id && id !== saved) setModel.mutate(id);
    },
  };
}

/** The Auto chain as it stands, for the caption's tooltip; the built-in candidates until it is read. */
export function useAutoChainText(provider: CloudProviderId): string {
  const chain = useAutoModelChain(provider).data ?? BUILTIN_MODEL_RECOMMENDATIONS.providers[provider].candidates;
  return chain.join(", ");
}

export function ModelField({
  choice,
  options,
  placeholder,
  autoCaption,
  chainText,
  link,
}: {
  choice: ModelChoice;
  /** The options before "Enter manually". */
  options: readonly SelectOption[];
  placeholder: string;
  autoCaption: string;
  chainText: string;
  link: { label: string; onOpen: () => void };
}) {
  const all = useT();
  const texts = all.aiProviders;
  const screenTexts = all.aiScreens;
  const shownId = isAutoModelSetting(choice.saved) ? choice.typed.trim() : choice.saved;
  const caption = (
    <>
      {choice.mode === "auto" ? (
        <span title={chainText}>{autoCaption}</span>
      ) : (
        <span>
          {texts.geminiModel.usesModel} <code className="ai-code">{shownId || "…"}</code>.
        </span>
      )}{" "}
      <button type="button" className="ai-link-button" onClick={link.onOpen}>
        {link.label}
      </button>
    </>
  );
  return (
    <LabeledField label={screenTexts.model} caption={caption}>
      <CustomSelect
        fullWidth
        aria-label={screenTexts.model}
        value={choice.mode}
        onChange={choice.choose}
        options={[...options, { value: MANUAL, label: texts.autoModel.custom }]}
      />
      {choice.mode === MANUAL && (
        <input
          className="text-input"
          style={{ marginTop: "var(--space-2)" }}
          aria-label={screenTexts.modelId}
          spellCheck={false}
          autoCapitalize="off"
          autoCorrect="off"
          placeholder={placeholder}
          value={choice.typed}
          onChange={(event) => choice.setTyped(event.target.value)}
          onBlur={choice.commit}
        />
      )}
    </LabeledField>
  );
}

export function ThinkingLevelSelect({ provider }: { provider: CloudProviderId }) {
  const texts = useT().aiProviders.geminiModel;
  const level = useThinkingLevel(provider).data ?? "default";
  const setLevel = useSetThinkingLevel(provider);
  return (
    <LabeledField label={texts.thinkingLabel} caption={texts.thinkingCaption}>
      <CustomSelect
        fullWidth
        aria-label={texts.thinkingLabel}
        value={level}
        onChange={(value) => setLevel.mutate(value)}
        options={[
          { value: "default", label: texts.thinkingDefault },
          { value: "low", label: texts.thinkingLow },
        ]}
      />
    </LabeledField>
  );
}

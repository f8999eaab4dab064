import { useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { UI_LANGUAGES, useI18n, type UiLanguage } from "../../i18n";
import { Modal } from "../primitives/Modal";
import { saveOnboardingLanguage } from "./onboarding";

// The welcome cannot be dismissed: it closes by a choice.
const ignore = () => {};

/** The welcome: the interface language, then setting up a provider key or exploring the demo. */
export function WelcomeModal({ onSetUpApiKey, onExplore }: { onSetUpApiKey: () => void; onExplore: () => void }) {
  const { t, setLocale } = useI18n();
  const queryClient = useQueryClient();
  const [selected, setSelected] = useState<UiLanguage | null>(null);
  const [invalid, setInvalid] = useState(false);
  // The language group's identity: each refused press builds it anew, so the shake replays.
  const [shakes, setShakes] = useState(0);

  const pick = (code: UiLanguage) => {
    setSelected(code);
    setInvalid(false);
    setLocale(code);
    saveOnboardingLanguage(queryClient, code).catch((error: unknown) => console.error("saveOnboardingLanguage failed", error));
  };

  const press = (action: () => void) => () => {
    if (selected === null) {
      setInvalid(true);
      setShakes((count) => count + 1);
      return;
    }
    action();
  };

  return (
    <Modal
      title={t.onboarding.title}
      width={460}
      dismissible={false}
      onCancel={ignore}
      footer={
        <div className="welcome-modal__actions">
          <button type="button" className="welcome-modal__button" onClick={press(onSetUpApiKey)}>
            {t.onboarding.setUpApiKey}
          </button>
          <button type="button" className="welcome-modal__button welcome-modal__button--primary" autoFocus onClick={press(onExplore)}>
            {t.onboarding.explore}
          </button>
        </div>
      }
    >
      <div className="welcome-modal">
        <img src="/favicon.svg" width={56} height={56} alt="" className="welcome-modal__logo" />
        <div
          key={shakes}
          className="welcome-modal__languages"
          role="radiogroup"
          aria-label={t.onboarding.languageLabel}
          aria-required="true"
          aria-invalid={invalid}
          data-invalid={invalid ? "true" : "false"}
        >
          {UI_LANGUAGES.map(({ value, label }) => {
            const checked = value === selected;
            return (
              <button
                key={value}
                type="button"
                role="radio"
                className="welcome-modal__language"
                lang={value}
                aria-checked={checked}
                data-selected={checked ? "true" : "false"}
                onClick={() => pick(value)}
              >
                {label}
              </button>
            );
          })}
        </div>
        {invalid && (
          <p role="alert" className="welcome-modal__error">
            {t.onboarding.languageRequired}
          </p>
        )}
        <p className="welcome-modal__note">{t.onboarding.languageNote}</p>
        <p className="welcome-modal__demo">{t.onboarding.demoNote}</p>
      </div>
    </Modal>
  );
}

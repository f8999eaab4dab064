// The first-run welcome: the language choice with the two ways in, then the error-report
// consent. Answering the consent marks onboarding as done; no failure here is shown to the user.
import { useEffect, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { interpolate, UI_LANGUAGES, useI18n, type UiLanguage } from "../../i18n";
import { useSetErrorReportingConsent } from "../errors/errorReportingConsent";
import { Modal } from "../primitives/Modal";
import { AI_PROVIDERS_TARGET, START_VIEW, useAppNavigation } from "../navigation";
import { markOnboardingComplete, prepareOnboarding, saveOnboardingLanguage } from "./onboarding";

const ignore = () => {};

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
          <button
            type="button"
            className="welcome-modal__button welcome-modal__button--primary"
            autoFocus
            onClick={press(onExplore)}
          >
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

export function ErrorReportingConsentModal({ onAnswer, isSaving }: { onAnswer: (allowed: boolean) => void; isSaving: boolean }) {
  const t = useI18n().t;
  return (
    <Modal
      title={t.onboarding.consent.title}
      width={460}
      dismissible={false}
      onCancel={ignore}
      footer={
        <div className="welcome-modal__actions">
          <button type="button" className="welcome-modal__button" disabled={isSaving} onClick={() => onAnswer(false)}>
            {t.onboarding.consent.decline}
          </button>
          <button
            type="button"
            className="welcome-modal__button welcome-modal__button--primary"
            disabled={isSaving}
            onClick={() => onAnswer(true)}
          >
            {t.onboarding.consent.allow}
          </button>
        </div>
      }
    >
      <div className="welcome-modal">
        <p className="welcome-modal__demo">{t.onboarding.consent.body}</p>
        <p className="welcome-modal__note">{interpolate(t.onboarding.consent.note, { tab: t.settingsNav.general })}</p>
      </div>
    </Modal>
  );
}

type Step = "none" | "welcome" | "consent";
type Path = "explore" | "api-key";

/** Mounted once beside the views; draws nothing unless this start needs the welcome. */
export function OnboardingFlow() {
  const queryClient = useQueryClient();
  const { setView, goToSettings } = useAppNavigation();
  const setConsent = useSetErrorReportingConsent();
  const [step, setStep] = useState<Step>("none");
  const [path, setPath] = useState<Path>("explore");

  useEffect(() => {
    let live = true;
    prepareOnboarding(queryClient).then(
      (decision) => {
        if (live && decision === "show") setStep("welcome");
      },
      (error: unknown) => console.error("prepareOnboarding failed", error),
    );
    return () => {
      live = false;
    };
  }, [queryClient]);

  const choose = (chosen: Path) => () => {
    setPath(chosen);
    setStep("consent");
  };

  const answer = async (allowed: boolean) => {
    try {
      await setConsent.mutateAsync(allowed);
      await markOnboardingComplete();
    } catch (error) {
      // The flag stays unwritten, so the welcome comes back at the next start.
      console.error("saving the error-reporting choice failed", error);
    }
    setStep("none");
    if (path === "api-key") goToSettings(AI_PROVIDERS_TARGET);
    else setView(START_VIEW);
  };

  if (step === "welcome") return <WelcomeModal onSetUpApiKey={choose("api-key")} onExplore={choose("explore")} />;
  if (step === "consent") return <ErrorReportingConsentModal onAnswer={(allowed) => void answer(allowed)} isSaving={setConsent.isPending} />;
  return null;
}

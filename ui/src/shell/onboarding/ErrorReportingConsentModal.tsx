import { interpolate, useI18n } from "../../i18n";
import { Modal } from "../primitives/Modal";

// The consent cannot be dismissed: it closes by an answer.
const ignore = () => {};

/** Asks whether error reports may be sent. */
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

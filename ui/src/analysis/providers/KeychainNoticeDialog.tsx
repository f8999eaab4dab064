import { useT } from "../../i18n";
import { Modal } from "../../shell";
import "../settings/aiSettings.css";

/** Said once, before the first key goes to the keychain and the system asks for access. */
export function KeychainNoticeDialog({ onContinue, onCancel }: { onContinue: () => void; onCancel: () => void }) {
  const texts = useT().aiProviders.apiKey.notice;
  return (
    <Modal
      title={texts.title}
      width={440}
      onCancel={onCancel}
      footer={
        <button type="button" className="ai-button" data-tone="primary" autoFocus onClick={onContinue}>
          {texts.confirm}
        </button>
      }
    >
      <p style={{ lineHeight: 1.5 }}>{texts.body}</p>
    </Modal>
  );
}

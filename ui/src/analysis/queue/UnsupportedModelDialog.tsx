import { OLLAMA_DOWNLOAD_URL } from "../../endpoints";
import { interpolate, useT } from "../../i18n";
import { useDecomposeQueue } from "../../library/analysisQueue";
import { AI_PROVIDERS_TARGET, Modal, useAppNavigation } from "../../shell";
import { VERIFIED_VISION_FAMILIES } from "../localServer/modelNames";
import { openInBrowser } from "../providers/openInBrowser";
import "../settings/aiSettings.css";

/** Shown when the local server cannot run the chosen model's format. */
export function UnsupportedModelDialog() {
  const texts = useT().visionErrors;
  const { unsupportedModelDialogOpen, dismissUnsupportedModelDialog } = useDecomposeQueue();
  const { goToSettings } = useAppNavigation();
  if (!unsupportedModelDialogOpen) return null;
  return (
    <Modal
      title={texts.unsupportedTitle}
      width={440}
      onCancel={dismissUnsupportedModelDialog}
      footer={
        <div className="ai-row" style={{ justifyContent: "flex-end" }}>
          <button type="button" className="ai-button" onClick={dismissUnsupportedModelDialog}>
            {texts.close}
          </button>
          <button type="button" className="ai-button" onClick={() => openInBrowser(OLLAMA_DOWNLOAD_URL)}>
            {texts.updateOllama}
          </button>
          <button
            type="button"
            className="ai-button"
            data-tone="primary"
            onClick={() => {
              dismissUnsupportedModelDialog();
              goToSettings(AI_PROVIDERS_TARGET);
            }}
          >
            {texts.viewVerifiedModels}
          </button>
        </div>
      }
    >
      <p role="alert">{texts.unsupportedModel}</p>
      <p style={{ fontSize: "var(--font-size-caption)", color: "var(--color-text-secondary)" }}>
        {interpolate(texts.verifiedFamilies, { families: VERIFIED_VISION_FAMILIES.join(", ") })}
      </p>
    </Modal>
  );
}

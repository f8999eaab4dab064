import { OLLAMA_SETUP_GUIDE_URL } from "../../endpoints";
import { useT } from "../../i18n";
import { openInBrowser } from "../providers/openInBrowser";
import "../settings/aiSettings.css";

/** Shown where a local server was looked for and none answered. */
export function OllamaSetupNotice() {
  const texts = useT().ollamaOnboarding;
  return (
    <div className="ollama-onboarding" role="status">
      <h3>{texts.title}</h3>
      <p>{texts.body}</p>
      <button type="button" className="ai-button" onClick={() => openInBrowser(OLLAMA_SETUP_GUIDE_URL)}>
        {texts.guideButton}
      </button>
    </div>
  );
}

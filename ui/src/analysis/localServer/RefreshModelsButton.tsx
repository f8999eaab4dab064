import { useState } from "react";
import { useT } from "../../i18n";
import { useOllamaModelRefresh } from "./queries";
import "../settings/aiSettings.css";

/** Asks the server at `baseUrl` again for its status and installed models. */
export function RefreshModelsButton({ baseUrl }: { baseUrl: string }) {
  const label = useT().aiProviders.ollama.refreshModels;
  const refresh = useOllamaModelRefresh(baseUrl);
  const [running, setRunning] = useState(false);
  return (
    <button
      type="button"
      className="ai-button"
      data-size="sm"
      disabled={running}
      onClick={() => {
        setRunning(true);
        void refresh.now().finally(() => setRunning(false));
      }}
    >
      {label}
    </button>
  );
}

// The start of the interface: the error reporter first, then the first render at once; the
// runtime information and the stored consent reach the reporter when they arrive.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { loadUiTexts, loadedUiTexts, readStoredUiLanguage } from "../i18n";
import { commands } from "../ipc/client";
import type { RuntimeInfo } from "../ipc/bindings";
import { AppRoot } from "./AppRoot";
import { init, setContext, setContextCollector, setEnabled } from "./errors/errorReporting";
import { ERROR_REPORTING_SETTING, consentFromSetting } from "./errors/errorReportingConsent";
import { collectReportContext, createReportContextFacilities } from "./errors/reportContext";
import { readAppSetting } from "./settings/appSettings";

async function readRuntimeInfo(): Promise<RuntimeInfo | null> {
  try {
    return await commands.getRuntimeInfo();
  } catch {
    return null;
  }
}

async function readConsent(): Promise<boolean> {
  try {
    return consentFromSetting(await readAppSetting(ERROR_REPORTING_SETTING));
  } catch {
    return false;
  }
}

export function bootApp(container: HTMLElement | null = document.getElementById("root")): Promise<void> {
  init();
  const facilities = createReportContextFacilities();
  setContextCollector(() => collectReportContext(facilities));
  const reads = Promise.all([readRuntimeInfo(), readConsent()]);

  if (container) {
    const render = () =>
      createRoot(container).render(
        <StrictMode>
          <AppRoot />
        </StrictMode>,
      );
    // A stored language other than English waits for its table (a file of the page itself),
    // so the first frame already speaks it; English renders at once.
    const stored = readStoredUiLanguage();
    if (loadedUiTexts(stored)) render();
    else void loadUiTexts(stored).then(render, render);
  }

  return reads.then(([runtimeInfo, consent]) => {
    if (runtimeInfo !== null) setContext(runtimeInfo);
    setEnabled(consent);
  });
}

// The page's one error reporter, built on first use (the boot's `init`) with the service
// fixed at build time and the web view's own facilities. Areas call the functions below,
// and report failures through `captureException` of reportException.ts, which this module
// connects to the reporter together with the command client's reports.
import { ERROR_REPORT_ENDPOINT } from "../../endpoints";
import { setCommandErrorReporter } from "../../ipc/client";
import { createErrorReporter, type ContextCollector, type ErrorReporter, type ErrorReporterEnvironment } from "./errorReporter";
import { setCaptureException } from "./reportException";

export const ERROR_REPORT_PROJECT_KEY = "qn_7c41d09e5ab2f36e8d1a4b70c9e25f13";

/** "production" in the shipped program; a development server build reports nothing. */
export const ERROR_REPORT_ENVIRONMENT = import.meta.env.DEV ? "development" : "production";

// Local storage can throw on access (storage disabled); the reporter then works without it.
function reachableLocalStorage(): Storage | null {
  try {
    return window.localStorage ?? null;
  } catch {
    return null;
  }
}

function webViewEnvironment(): ErrorReporterEnvironment {
  return {
    fetch: (url, init) => window.fetch(url, init),
    target: window,
    storage: reachableLocalStorage(),
    userAgent: navigator.userAgent ?? "",
    environment: ERROR_REPORT_ENVIRONMENT,
    randomId: () => crypto.randomUUID(),
    now: () => Date.now(),
    isOnline: () => (typeof navigator.onLine === "boolean" ? navigator.onLine : undefined),
    locale: navigator.language || undefined,
    devReportingEnabled: false,
    logLocally: (message, data) => console.warn(message, data),
  };
}

let pageReporter: ErrorReporter | null = null;

export function getErrorReporter(): ErrorReporter {
  if (pageReporter === null) {
    const reporter = createErrorReporter({ endpoint: ERROR_REPORT_ENDPOINT, projectKey: ERROR_REPORT_PROJECT_KEY }, webViewEnvironment());
    setCaptureException(reporter.captureException);
    setCommandErrorReporter(reporter.captureException);
    pageReporter = reporter;
  }
  return pageReporter;
}

export function init(): void {
  getErrorReporter().init();
}

export function setEnabled(enabled: boolean): void {
  getErrorReporter().setEnabled(enabled);
}

export function setContext(fields: object): void {
  getErrorReporter().setContext(fields);
}

export function setContextCollector(collector: ContextCollector | null): void {
  getErrorReporter().setContextCollector(collector);
}

export function sendUserReport(text: string): Promise<boolean> {
  return getErrorReporter().sendUserReport(text);
}

import { Component, type CSSProperties, type ErrorInfo, type ReactNode } from "react";
import { useOptionalI18n } from "../../i18n/I18nProvider";
import { readStoredUiLanguage } from "../../i18n/languages";
import { en } from "../../i18n/tables/en";
import { loadedUiTexts } from "../../i18n/uiTexts";
import { member } from "../../ipc/errorTexts";
import { captureException } from "./reportException";
import { errorMessageText, userFacingErrorMessage } from "./errorMessages";

export interface AppErrorBoundaryProps {
  /** Where the boundary sits: "app" (the default) or a view's name, "onboarding", … */
  scope?: string;
  /** Replaces the built-in fallback; an empty element makes the failed part disappear. */
  fallback?: ReactNode;
  children?: ReactNode;
}

interface State {
  /** Wrapped so that a thrown undefined or null still counts as caught. */
  caught: { error: unknown } | null;
}

const messageStyle: CSSProperties = { color: "var(--color-text-tertiary)", maxWidth: 480 };

const buttonStyle: CSSProperties = {
  fontSize: "var(--font-size-body)",
  fontWeight: 500,
  padding: "8px 16px",
  borderRadius: "var(--radius-sm)",
  color: "var(--color-accent-fg)",
};

/** Message of a thrown value for the report: its message, else its plain text form. */
function reportedMessage(error: unknown): string {
  const message = (error as { message?: unknown } | null | undefined)?.message;
  if (typeof message === "string") return message;
  try {
    return String(error);
  } catch {
    return errorMessageText(error);
  }
}

function reportedStack(error: unknown): string {
  const stack = (error as { stack?: unknown } | null | undefined)?.stack;
  return typeof stack === "string" ? stack : "";
}

/**
 * Catches a failure while its children render, reports it once and shows a
 * fallback: inline for a view, full window for the whole application.
 */
export class AppErrorBoundary extends Component<AppErrorBoundaryProps, State> {
  state: State = { caught: null };

  static getDerivedStateFromError(error: unknown): State {
    return { caught: { error } };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const boundary = this.props.scope ?? "app";
    captureException(
      error,
      {
        source: "error-boundary",
        boundary,
        errorMessage: reportedMessage(error),
        errorStack: reportedStack(error),
        componentStack: info.componentStack ?? "",
      },
      boundary === "app" ? "fatal" : "error",
    );
  }

  private readonly retry = () => this.setState({ caught: null });

  render(): ReactNode {
    const { caught } = this.state;
    if (caught === null) return this.props.children;
    if (this.props.fallback !== undefined) return this.props.fallback;

    const scope = this.props.scope;
    if (scope !== undefined && scope !== "app") return <Fallback level="view" error={caught.error} onAction={this.retry} />;
    return <Fallback level="app" error={caught.error} onAction={reloadPage} />;
  }
}

type FallbackTexts = (typeof en)["errorBoundary"];

/**
 * The fallback's texts in the interface language: the provider's table where there is one; outside
 * it (the application-level boundary) the stored language's table when it is at hand. The failure
 * may be the language machinery itself, so nothing here may throw, and any text a table lacks is
 * the English one.
 */
function useFallbackTexts(): FallbackTexts {
  let table: unknown = member(useOptionalI18n(), "t");
  if (table === undefined) {
    try {
      table = loadedUiTexts(readStoredUiLanguage());
    } catch {
      table = undefined;
    }
  }
  const own = member(table, "errorBoundary");
  const texts = { ...en.errorBoundary };
  for (const key of Object.keys(texts) as (keyof FallbackTexts)[]) {
    const text = member(own, key);
    if (typeof text === "string" && text !== "") texts[key] = text;
  }
  return texts;
}

const inlineStyle: CSSProperties = {
  display: "flex",
  flexDirection: "column",
  alignItems: "center",
  gap: "var(--space-3)",
  padding: "48px var(--space-4)",
  textAlign: "center",
  color: "var(--color-text-primary)",
};

const fullWindowStyle: CSSProperties = {
  display: "flex",
  flexDirection: "column",
  alignItems: "center",
  justifyContent: "center",
  height: "100vh",
  gap: "var(--space-3)",
  padding: "var(--space-4)",
  textAlign: "center",
  background: "var(--color-bg-base)",
  color: "var(--color-text-primary)",
};

interface FallbackProps {
  /** "view": inline, with "Try again"; "app": the whole window, with "Reload". */
  level: "view" | "app";
  error: unknown;
  onAction: () => void;
}

function Fallback({ level, error, onAction }: FallbackProps) {
  const texts = useFallbackTexts();
  const view = level === "view";
  return (
    <div role="alert" style={view ? inlineStyle : fullWindowStyle}>
      <h2>{view ? texts.viewTitle : texts.appTitle}</h2>
      <p style={messageStyle}>{userFacingErrorMessage(error, view ? texts.viewMessage : texts.appMessage)}</p>
      <button type="button" className="accent-glass-button" style={buttonStyle} onClick={onAction}>
        {view ? texts.tryAgain : texts.reload}
      </button>
    </div>
  );
}

function reloadPage(): void {
  window.location.reload();
}

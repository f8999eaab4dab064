import { Component, type CSSProperties, type ErrorInfo, type ReactNode } from "react";
import { captureException } from "./reportException";
import { APP_ERROR_FALLBACK, VIEW_ERROR_FALLBACK, errorMessageText, userFacingErrorMessage } from "./errorMessages";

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
    if (scope !== undefined && scope !== "app") {
      return (
        <Fallback
          style={inlineStyle}
          heading="This view couldn't be displayed"
          message={userFacingErrorMessage(caught.error, VIEW_ERROR_FALLBACK)}
          action="Try again"
          onAction={this.retry}
        />
      );
    }
    return (
      <Fallback
        style={fullWindowStyle}
        heading="Something went wrong"
        message={userFacingErrorMessage(caught.error, APP_ERROR_FALLBACK)}
        action="Reload"
        onAction={reloadPage}
      />
    );
  }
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
  style: CSSProperties;
  heading: string;
  message: string;
  action: string;
  onAction: () => void;
}

function Fallback({ style, heading, message, action, onAction }: FallbackProps) {
  return (
    <div role="alert" style={style}>
      <h2>{heading}</h2>
      <p style={messageStyle}>{message}</p>
      <button type="button" className="accent-glass-button" style={buttonStyle} onClick={onAction}>
        {action}
      </button>
    </div>
  );
}

function reloadPage(): void {
  window.location.reload();
}

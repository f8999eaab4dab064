import { useEffect, useRef, useState, type ReactNode } from "react";
import { useT } from "../../i18n";
import { CheckIcon, WarningIcon } from "../../shell";

export type FeedbackTone = "success" | "warning" | "error";

export const COPIED_MARK_MS = 1500;

/**
 * The message box of a connection test or a failed analysis: a status for success and warnings,
 * an alert for errors; `children` (such as a retry button) go under the detail.
 */
export function ConnectionFeedback({
  tone,
  summary,
  detail,
  children,
}: {
  tone: FeedbackTone;
  summary: string;
  detail?: string;
  children?: ReactNode;
}) {
  const t = useT();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = () => {
    void navigator.clipboard?.writeText(detail ? `${summary}\n${detail}` : summary).then(() => {
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), COPIED_MARK_MS);
    });
  };

  return (
    <div className={`connection-feedback connection-feedback-${tone}`} role={tone === "error" ? "alert" : "status"}>
      <span className="connection-feedback-icon" aria-hidden="true">
        {tone === "success" ? <CheckIcon size={14} /> : <WarningIcon size={14} />}
      </span>
      <div className="connection-feedback-body">
        <p className="connection-feedback-summary">{summary}</p>
        {detail && (
          <details className="connection-feedback-details">
            <summary>{t.connectionErrors.details}</summary>
            <pre>{detail}</pre>
          </details>
        )}
        {children}
      </div>
      {tone !== "success" && (
        <button type="button" className="connection-feedback-copy" onClick={copy}>
          {copied ? t.connectionErrors.copied : t.connectionErrors.copy}
        </button>
      )}
    </div>
  );
}

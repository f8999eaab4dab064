import { useEffect, useRef, useState } from "react";
import { useT } from "../../i18n";
import { CheckIcon, WarningIcon } from "../../shell/primitives";

export type FeedbackTone = "success" | "warning" | "error";

export const COPIED_MARK_MS = 1500;

/** The message box of a connection test: a status for success and warnings, an alert for errors. */
export function ConnectionFeedback({ tone, summary, detail }: { tone: FeedbackTone; summary: string; detail?: string }) {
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
      </div>
      {tone !== "success" && (
        <button type="button" className="connection-feedback-copy" onClick={copy}>
          {copied ? t.connectionErrors.copied : t.connectionErrors.copy}
        </button>
      )}
    </div>
  );
}

import { useEffect, useState } from "react";
import { useT } from "../../i18n";
import { commands } from "../../ipc/client";
import { Modal } from "../primitives/Modal";
import { dangerButton, secondaryButton } from "./generalStyles";

/** The word the reset asks for, compared exactly. */
export const RESET_CONFIRMATION_WORD = "RESET";
/**
 * How long a reset may wait for the restart that replaces the page. The restart can fail to
 * come (the shell could not start the program again); the user is then told to do it.
 */
export const RESET_RESTART_GRACE_MS = 15_000;

export function DangerZone() {
  const t = useT().dangerZone;
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState("");
  const [resetting, setResetting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [restartOverdue, setRestartOverdue] = useState(false);

  useEffect(() => {
    if (!resetting) return;
    const timer = setTimeout(() => setRestartOverdue(true), RESET_RESTART_GRACE_MS);
    return () => clearTimeout(timer);
  }, [resetting]);

  const close = () => {
    setOpen(false);
    setTyped("");
    setError(null);
  };

  const reset = async () => {
    setResetting(true);
    setError(null);
    setRestartOverdue(false);
    try {
      const answer = await commands.resetLocalData();
      if (answer.status === "error") {
        setResetting(false);
        setRestartOverdue(false);
        setError(answer.error);
      }
      // "ok": the restart is on its way and will replace the page.
    } catch (failure) {
      console.warn("resetLocalData call ended without a reply (restart in progress?)", failure);
    }
  };

  const confirmed = typed === RESET_CONFIRMATION_WORD;
  const hint = restartOverdue ? (
    <p role="status" style={{ marginTop: "var(--space-2)", fontSize: "var(--font-size-caption)", color: "var(--color-text-secondary)" }}>
      {t.restartHint}
    </p>
  ) : null;

  return (
    <div
      style={{
        border: "1px solid var(--color-danger)",
        borderRadius: "var(--radius-md)",
        background: "var(--color-bg-elevated)",
        padding: "var(--space-3)",
        marginBottom: "var(--space-3)",
      }}
    >
      <h3 style={{ color: "var(--color-danger)", marginBottom: "var(--space-2)" }}>{t.title}</h3>
      <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between", gap: "var(--space-3)" }}>
        <div>
          <div style={{ fontSize: "var(--font-size-body)", fontWeight: 500 }}>{t.resetLabel}</div>
          <div style={{ fontSize: "var(--font-size-caption)", color: "var(--color-text-tertiary)" }}>{t.resetCaption}</div>
        </div>
        <button type="button" style={{ ...dangerButton, flexShrink: 0 }} onClick={() => setOpen(true)}>
          {t.resetButton}
        </button>
      </div>
      {!open && hint}
      {open && (
        <Modal title={t.confirmTitle} onCancel={close}>
          <p style={{ marginBottom: "var(--space-3)" }}>{t.confirmBody}</p>
          <p style={{ marginBottom: "var(--space-2)" }}>
            {t.confirmTypeToConfirmBefore}
            <strong>{RESET_CONFIRMATION_WORD}</strong>
            {t.confirmTypeToConfirmAfter}
          </p>
          <input
            type="text"
            className="text-input"
            autoFocus
            value={typed}
            onChange={(event) => setTyped(event.target.value)}
            style={{ width: "100%", marginBottom: "var(--space-3)" }}
          />
          <div style={{ display: "flex", flexWrap: "wrap", gap: "var(--space-2)" }}>
            <button
              type="button"
              style={{ ...dangerButton, opacity: confirmed ? 1 : 0.5 }}
              disabled={!confirmed || resetting}
              onClick={() => void reset()}
            >
              {resetting ? t.confirmResetting : t.confirmResetEverything}
            </button>
            <button type="button" style={secondaryButton} onClick={close}>
              {t.confirmCancel}
            </button>
          </div>
          {error !== null && (
            <p role="alert" style={{ color: "var(--color-danger)", marginTop: "var(--space-2)" }}>
              {error}
            </p>
          )}
          {hint}
        </Modal>
      )}
    </div>
  );
}

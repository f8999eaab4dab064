// The General page: interface language, appearance, error reporting with a manual bug report,
// cache clearing and, set apart, the reset of all local data. Each block keeps its own state
// and reports its own outcome.
import { useEffect, useState, type CSSProperties } from "react";
import { interpolate, UI_LANGUAGES, useI18n, useT, type UiLanguage } from "../../i18n";
import { commands, unwrapCommandResult } from "../../ipc/client";
import { AppearanceSettings } from "./AppearanceSettings";
import { sendUserReport } from "../errors/errorReporting";
import { useErrorReportingConsent, useSetErrorReportingConsent } from "../errors/errorReportingConsent";
import { formatBytes } from "../primitives/formatBytes";
import { Modal } from "../primitives/Modal";
import { CustomSelect } from "../primitives/CustomSelect";
import { LabeledField, SettingRow, SettingsCard } from "../primitives/layout";
import { ToggleSwitch } from "../primitives/ToggleSwitch";
import { useToastActions } from "../primitives/toast";

const buttonBase: CSSProperties = {
  fontSize: "var(--font-size-body)",
  fontWeight: 500,
  padding: "6px 12px",
  borderRadius: "var(--radius-sm)",
};

const secondaryButton: CSSProperties = {
  ...buttonBase,
  background: "var(--color-bg-elevated)",
  color: "var(--color-text-primary)",
  border: "1px solid var(--color-border-default)",
};

const dangerButton: CSSProperties = {
  ...buttonBase,
  background: "var(--color-danger)",
  color: "#fff",
  border: "1px solid var(--color-danger)",
};

const captionNote: CSSProperties = {
  fontSize: "var(--font-size-caption)",
  color: "var(--color-text-tertiary)",
  lineHeight: 1.5,
};

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function LanguageSettings({ onOpenTagTranslationSettings }: { onOpenTagTranslationSettings: () => void }) {
  const { locale, setLocale, t } = useI18n();
  const language = t.appearance.language;
  return (
    <SettingsCard>
      <LabeledField
        label={language.label}
        style={{ marginBottom: 0 }}
        caption={
          <>
            {language.tagTranslationNote}{" "}
            <button type="button" className="settings-inline-link" onClick={onOpenTagTranslationSettings}>
              {language.tagTranslationLink}
              <span aria-hidden="true"> →</span>
            </button>
          </>
        }
      >
        <CustomSelect
          fullWidth
          aria-label={language.label}
          value={locale}
          options={UI_LANGUAGES}
          onChange={(code) => setLocale(code as UiLanguage)}
        />
      </LabeledField>
    </SettingsCard>
  );
}

export function ReportBugDialog({ onClose }: { onClose: () => void }) {
  const { showToast } = useToastActions();
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const trimmed = text.trim();

  const send = async () => {
    if (trimmed === "") return;
    setSending(true);
    const sent = await sendUserReport(trimmed);
    setSending(false);
    if (sent) {
      showToast("Thanks — your report was sent.", "success");
      onClose();
    } else {
      showToast("Couldn't send the report right now. Please try again later.", "error");
    }
  };

  return (
    <Modal title="Report a bug" onCancel={onClose}>
      <p style={{ fontSize: "var(--font-size-body)", marginBottom: "var(--space-2)" }}>
        What happened? API keys, emails and file paths are masked before sending; please leave out anything else private.
      </p>
      <textarea
        className="text-input"
        rows={5}
        autoFocus
        value={text}
        onChange={(event) => setText(event.target.value)}
        style={{ width: "100%", resize: "vertical", marginBottom: "var(--space-3)" }}
      />
      <div style={{ display: "flex", gap: "var(--space-2)" }}>
        <button
          type="button"
          className="accent-glass-button"
          disabled={trimmed === "" || sending}
          onClick={() => void send()}
          style={{ ...buttonBase, color: "var(--color-accent-fg)", opacity: trimmed === "" ? 0.5 : 1 }}
        >
          {sending ? "Sending…" : "Send report"}
        </button>
        <button type="button" style={secondaryButton} onClick={onClose}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}

export function ErrorReportingSettings() {
  const t = useT().errorReporting;
  const consent = useErrorReportingConsent();
  const setConsent = useSetErrorReportingConsent();
  const [reporting, setReporting] = useState(false);
  // Only the stored setting decides the switch; while it loads the switch shows off.
  const on = consent.data === true;

  return (
    <SettingsCard>
      <h3>{t.title}</h3>
      <SettingRow
        title={t.autoReportLabel}
        caption={t.autoReportCaption}
        control={<ToggleSwitch checked={on} label={t.autoReportCheckboxLabel} onChange={(next) => setConsent.mutate(next)} />}
      >
        {consent.isSuccess && <div style={captionNote}>{on ? t.autoReportOnNote : t.autoReportOffNote}</div>}
      </SettingRow>
      <SettingRow
        title={t.foundBugLabel}
        caption={t.foundBugCaption}
        control={
          <button type="button" style={{ ...secondaryButton, whiteSpace: "nowrap" }} onClick={() => setReporting(true)}>
            {t.reportBugButton}
          </button>
        }
      />
      {reporting && <ReportBugDialog onClose={() => setReporting(false)} />}
    </SettingsCard>
  );
}

export function CacheClearSettings() {
  const t = useT().cacheClear;
  const { showToast } = useToastActions();
  const [clearing, setClearing] = useState(false);

  const clear = async () => {
    setClearing(true);
    try {
      const result = unwrapCommandResult(await commands.clearAppCache());
      const size = formatBytes(result.freedBytes ?? 0);
      showToast(
        result.failedFiles > 0
          ? interpolate(t.clearedPartial, { size, count: String(result.failedFiles) })
          : interpolate(t.cleared, { size }),
        "success",
      );
    } catch (error) {
      showToast(errorText(error), "error");
    } finally {
      setClearing(false);
    }
  };

  return (
    <SettingsCard>
      <SettingRow
        title={t.title}
        caption={t.description}
        control={
          <button type="button" style={{ ...secondaryButton, flexShrink: 0 }} disabled={clearing} onClick={() => void clear()}>
            {clearing ? t.clearing : t.button}
          </button>
        }
      />
    </SettingsCard>
  );
}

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

/** The General page of the settings. */
export function GeneralSettings({ onOpenTagTranslationSettings }: { onOpenTagTranslationSettings: () => void }) {
  const t = useT();
  return (
    <section>
      <h1 style={{ marginBottom: "var(--space-3)" }}>{t.general.title}</h1>
      <LanguageSettings onOpenTagTranslationSettings={onOpenTagTranslationSettings} />
      <AppearanceSettings />
      <ErrorReportingSettings />
      <CacheClearSettings />
      <DangerZone />
    </section>
  );
}

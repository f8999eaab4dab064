// Deletes every usage record of the device, after a confirmation that says so.
import { useState } from "react";
import { interpolate, useT } from "../../i18n";
import { Modal, SettingsCard, failureMessage, useToastActions } from "../../shell";
import { useClearTokenUsageLogs } from "../queries";
import { USAGE_RETENTION_DAYS } from "./usageScreen";
import type { UsageFormat } from "./useUsageFormat";

export function ClearUsageHistoryPanel({ format }: { format: UsageFormat }) {
  const allTexts = useT();
  const texts = format.texts.clearHistory;
  const { showToast } = useToastActions();
  const clear = useClearTokenUsageLogs();
  const [open, setOpen] = useState(false);
  const busy = clear.isPending;

  // While the delete runs the dialog cannot be put away: its outcome is shown there.
  const cancel = () => {
    if (!busy) setOpen(false);
  };
  // Awaited rather than handled per call: the refreshed screen may unmount this panel first.
  const confirm = async () => {
    try {
      const removed = await clear.mutateAsync();
      setOpen(false);
      showToast(interpolate(texts.cleared, { count: format.number(removed) }), "success");
    } catch (error) {
      showToast(failureMessage(allTexts, error), "error");
    }
  };

  return (
    <SettingsCard>
      <div className="usage-clear">
        <div>
          <h3 style={{ marginBottom: "var(--space-1)" }}>{texts.title}</h3>
          <p className="usage-caption">{interpolate(texts.description, { days: USAGE_RETENTION_DAYS })}</p>
        </div>
        <button type="button" className="usage-button" onClick={() => setOpen(true)}>
          {texts.button}
        </button>
      </div>
      {open && (
        <Modal
          title={texts.confirmTitle}
          width={420}
          onCancel={cancel}
          dismissible={!busy}
          footer={
            <div style={{ display: "flex", justifyContent: "flex-end", gap: "var(--space-2)" }}>
              <button type="button" className="usage-button" autoFocus disabled={busy} onClick={cancel}>
                {texts.cancel}
              </button>
              <button type="button" className="usage-button" data-tone="danger" disabled={busy} onClick={() => void confirm()}>
                {busy ? texts.clearing : texts.confirmButton}
              </button>
            </div>
          }
        >
          <p style={{ lineHeight: 1.5 }}>{texts.confirmBody}</p>
        </Modal>
      )}
    </SettingsCard>
  );
}

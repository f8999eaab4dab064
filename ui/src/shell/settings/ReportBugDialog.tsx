import { useState } from "react";
import { useT } from "../../i18n";
import { sendUserReport } from "../errors/errorReporting";
import { Modal } from "../primitives/Modal";
import { useToastActions } from "../primitives/toast";
import { buttonBase, secondaryButton } from "./generalStyles";

export function ReportBugDialog({ onClose }: { onClose: () => void }) {
  const { showToast } = useToastActions();
  const texts = useT().bugReport;
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const trimmed = text.trim();

  const send = async () => {
    if (trimmed === "") return;
    setSending(true);
    const sent = await sendUserReport(trimmed);
    setSending(false);
    if (sent) {
      showToast(texts.sent, "success");
      onClose();
    } else {
      showToast(texts.failed, "error");
    }
  };

  return (
    <Modal title={texts.title} onCancel={onClose}>
      <p style={{ fontSize: "var(--font-size-body)", marginBottom: "var(--space-2)" }}>{texts.prompt}</p>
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
          {sending ? texts.sending : texts.send}
        </button>
        <button type="button" style={secondaryButton} onClick={onClose}>
          {texts.cancel}
        </button>
      </div>
    </Modal>
  );
}

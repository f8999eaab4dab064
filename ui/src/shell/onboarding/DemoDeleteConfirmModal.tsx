import { useT } from "../../i18n";
import { Modal } from "../primitives/Modal";

export interface DemoDeleteConfirmModalProps {
  onConfirm: () => void;
  onCancel: () => void;
  isPending: boolean;
  errorMessage: string | null;
}

/** The delete confirmation of the demo image, which says what goes with it. */
export function DemoDeleteConfirmModal({ onConfirm, onCancel, isPending, errorMessage }: DemoDeleteConfirmModalProps) {
  const t = useT().onboarding.demo;
  return (
    <Modal title={t.deleteConfirm} onCancel={onCancel}>
      <div style={{ display: "flex", gap: "var(--space-2)", justifyContent: "flex-end" }}>
        <button type="button" className="icon-button" onClick={onCancel}>
          {t.cancel}
        </button>
        <button
          type="button"
          className="icon-button"
          style={{ color: "var(--color-danger)" }}
          autoFocus
          disabled={isPending}
          onClick={onConfirm}
        >
          {t.delete}
        </button>
      </div>
      {errorMessage && (
        <p role="alert" style={{ marginTop: "var(--space-2)" }}>
          {errorMessage}
        </p>
      )}
    </Modal>
  );
}

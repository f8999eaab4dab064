import { useT } from "../../i18n";
import type { Persona } from "../../ipc/bindings";
import { Modal, failureMessage, useToastActions } from "../../shell";
import { useDeletePersona } from "../queries";
import { DialogFooter } from "./DialogFooter";
import { buttonStyle } from "./personaDialogs";

export function DeletePersonaDialog({ persona, onClose }: { persona: Persona; onClose: () => void }) {
  const texts = useT();
  const t = texts.personas;
  const { showToast } = useToastActions();
  const remove = useDeletePersona();
  return (
    <Modal
      title={t.deleteTitle}
      onCancel={onClose}
      width={400}
      footer={
        <DialogFooter cancelLabel={t.cancelButton} onCancel={onClose}>
          <button
            type="button"
            style={{
              ...buttonStyle,
              background: "var(--color-danger-solid)",
              color: "var(--color-danger-fg)",
              opacity: remove.isPending ? 0.6 : 1,
            }}
            disabled={remove.isPending}
            onClick={() =>
              remove.mutate(persona.id, {
                onSuccess: onClose,
                onError: (error) => showToast(failureMessage(texts, error, texts.personaScreens.deleteFailed), "error"),
              })
            }
          >
            {remove.isPending ? t.deletingButton : t.deleteButton}
          </button>
        </DialogFooter>
      }
    >
      <p style={{ color: "var(--color-text-secondary)", lineHeight: 1.5 }}>
        {t.confirmDeleteBefore}
        <strong style={{ color: "var(--color-text-primary)" }}>{persona.name}</strong>
        {t.confirmDeleteAfter}
      </p>
    </Modal>
  );
}

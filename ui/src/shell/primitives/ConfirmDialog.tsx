import type { ReactNode } from "react";
import { Modal } from "./Modal";

export interface ConfirmAction {
  label: ReactNode;
  onClick: () => void;
  /** "danger" for what cannot be taken back, "accent" for the suggested choice. */
  tone?: "danger" | "accent";
  disabled?: boolean;
}

export interface ConfirmDialogProps {
  title: ReactNode;
  message: ReactNode;
  cancelLabel: ReactNode;
  /** The choices after Cancel, in the order they stand. */
  actions: ConfirmAction[];
  onCancel: () => void;
  /** The class of every button, so the dialog wears its screen's buttons. */
  buttonClassName: string;
}

const TONE_CLASS = { danger: "danger", accent: "accent-glass-button" } as const;

/** A question with a Cancel button and one or more answers: the one shape of a confirmation. */
export function ConfirmDialog({ title, message, cancelLabel, actions, onCancel, buttonClassName }: ConfirmDialogProps) {
  return (
    <Modal
      title={title}
      onCancel={onCancel}
      footer={
        <>
          <button type="button" className={buttonClassName} onClick={onCancel}>
            {cancelLabel}
          </button>
          {actions.map((action, index) => (
            <button
              key={index}
              type="button"
              className={action.tone ? `${buttonClassName} ${TONE_CLASS[action.tone]}` : buttonClassName}
              disabled={action.disabled}
              onClick={action.onClick}
            >
              {action.label}
            </button>
          ))}
        </>
      }
    >
      <p style={{ margin: 0 }}>{message}</p>
    </Modal>
  );
}

// Persona pieces the window frame shows: the icon, and the create and delete dialogs that
// its "+ New" and "Delete" actions open.
import { useState, type FormEvent, type ReactNode } from "react";
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useT } from "../i18n";
import type { Persona } from "../ipc/bindings";
import { commands, unwrapCommandResult } from "../ipc/client";
import { Modal } from "../shell/Modal";
import { LineIcon } from "../shell/primitives/icons";
import { useToastActions } from "../shell/toast";
import { PERSONAS_QUERY_KEY } from "./queries";

/** The person glyph; every preset id draws it until the icon picker brings the others. */
export function PersonaIcon({ size = 16 }: { icon?: string; size?: number }) {
  return (
    <LineIcon size={size}>
      <circle cx="12" cy="8" r="4" />
      <path d="M4 20a8 8 0 0 1 16 0" />
    </LineIcon>
  );
}

function errorMessage(error: unknown, fallback: string): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== "" ? message : fallback;
}

const buttonStyle = { padding: "6px 14px", borderRadius: "var(--radius-sm)", fontWeight: 500 } as const;

/** Cancel, then the dialog's own action, at the right. */
function DialogFooter({ cancelLabel, onCancel, children }: { cancelLabel: string; onCancel: () => void; children: ReactNode }) {
  return (
    <div style={{ display: "flex", justifyContent: "flex-end", gap: "var(--space-2)" }}>
      <button type="button" className="icon-button" style={buttonStyle} onClick={onCancel}>
        {cancelLabel}
      </button>
      {children}
    </div>
  );
}

export function CreatePersonaDialog({ onClose, onCreated }: { onClose: () => void; onCreated: (id: string) => void }) {
  const t = useT().personas;
  const queryClient = useQueryClient();
  const { showToast } = useToastActions();
  const [name, setName] = useState("");
  const create = useMutation({
    mutationKey: ["personas", "create"],
    mutationFn: async (text: string) => unwrapCommandResult(await commands.createPersona(text, null, null, null)),
    onSuccess: async (persona) => {
      await queryClient.invalidateQueries({ queryKey: PERSONAS_QUERY_KEY });
      onCreated(persona.id);
      onClose();
    },
    onError: (error) => showToast(errorMessage(error, "Failed to save persona."), "error"),
  });
  const trimmed = name.trim();
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (trimmed !== "" && !create.isPending) create.mutate(trimmed);
  };
  return (
    <Modal
      title={t.createTitle}
      onCancel={onClose}
      width={440}
      footer={
        <DialogFooter cancelLabel={t.cancelButton} onCancel={onClose}>
          <button
            type="submit"
            form="create-persona-form"
            className="accent-glass-button"
            style={{ ...buttonStyle, color: "var(--color-accent-fg)" }}
            disabled={trimmed === "" || create.isPending}
          >
            {create.isPending ? t.creatingButton : t.createButton}
          </button>
        </DialogFooter>
      }
    >
      <form id="create-persona-form" onSubmit={submit}>
        <label style={{ display: "block", fontSize: "var(--font-size-caption)", color: "var(--color-text-secondary)", marginBottom: 4 }}>
          {t.nameLabel}
          <input
            className="text-input"
            style={{ marginTop: 4, width: "100%" }}
            value={name}
            placeholder={t.namePlaceholder}
            autoFocus
            onChange={(event) => setName(event.target.value)}
          />
        </label>
      </form>
    </Modal>
  );
}

export function DeletePersonaDialog({ persona, onClose }: { persona: Persona; onClose: () => void }) {
  const t = useT().personas;
  const queryClient = useQueryClient();
  const { showToast } = useToastActions();
  const remove = useMutation({
    mutationKey: ["personas", "delete"],
    mutationFn: async () => unwrapCommandResult(await commands.deletePersona(persona.id)),
    onSuccess: async () => {
      await queryClient.invalidateQueries({ queryKey: PERSONAS_QUERY_KEY });
      onClose();
    },
    onError: (error) => showToast(errorMessage(error, "Failed to delete persona."), "error"),
  });
  return (
    <Modal
      title={t.deleteTitle}
      onCancel={onClose}
      width={400}
      footer={
        <DialogFooter cancelLabel={t.cancelButton} onCancel={onClose}>
          <button
            type="button"
            style={{ ...buttonStyle, background: "var(--color-danger)", color: "#ffffff" }}
            disabled={remove.isPending}
            onClick={() => remove.mutate()}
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

// The persona form: create or edit, with its icon picker and category-scope editor.
import { useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { useT } from "../../i18n";
import type { Persona } from "../../ipc/bindings";
import { Modal, useShake, failureMessage, useToastActions } from "../../shell";
import { PersonaIcon, personaIconFor, personaIconLabel, randomPersonaIcon } from "../personaIcons";
import { useCreatePersona, useUpdatePersona } from "../queries";
import { selectionFromTargetCategories, selectionToTargetCategories } from "./categorySelection";
import { CategoryScopeEditor } from "./CategoryScopeEditor";
import { DialogFooter } from "./DialogFooter";
import { buttonStyle } from "./personaDialogs";
import { PersonaIconGrid } from "./PersonaIconGrid";

export interface PersonaFormProps {
  /** Absent: create a new persona. */
  persona?: Persona;
  onClose: () => void;
  onSaved?: (id: string) => void;
}

export function PersonaForm({ persona, onClose, onSaved }: PersonaFormProps) {
  const texts = useT();
  const t = texts.personas;
  const { showToast } = useToastActions();
  const create = useCreatePersona();
  const update = useUpdatePersona();
  const editing = persona !== undefined;
  const [name, setName] = useState(persona?.name ?? "");
  const [description, setDescription] = useState(persona?.description ?? "");
  const [icon, setIcon] = useState(() => persona?.icon ?? randomPersonaIcon());
  const [selection, setSelection] = useState<ReadonlySet<string>>(() => selectionFromTargetCategories(persona?.targetCategories ?? null));
  const [custom, setCustom] = useState(() => selectionToTargetCategories(selection) !== null);
  const [gridOpen, setGridOpen] = useState(true);
  const [gridOpenedByUser, setGridOpenedByUser] = useState(false);
  const iconButtonRef = useRef<HTMLButtonElement | null>(null);
  const nameField = useShake<HTMLInputElement>();
  const pending = create.isPending || update.isPending;

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (pending) return;
    const trimmedName = name.trim();
    if (trimmedName === "") {
      nameField.trigger();
      return;
    }
    const trimmedDescription = description.trim();
    const targetCategories = selectionToTargetCategories(selection);
    const done = {
      onSuccess: (saved: Persona) => {
        onSaved?.(saved.id);
        onClose();
      },
      onError: (error: unknown) => showToast(failureMessage(texts, error, texts.personaScreens.saveFailed), "error"),
    };
    if (editing) {
      // The back end keeps the stored description on null, so an emptied field goes as "".
      const hadDescription = (persona.description ?? "") !== "";
      update.mutate(
        {
          id: persona.id,
          name: trimmedName,
          description: trimmedDescription === "" ? (hadDescription ? "" : null) : trimmedDescription,
          targetCategories,
          icon,
        },
        done,
      );
    } else {
      create.mutate(
        { name: trimmedName, description: trimmedDescription === "" ? null : trimmedDescription, targetCategories, icon },
        done,
      );
    }
  };

  // An input method composing text keeps Enter for itself.
  const holdComposingEnter = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && event.nativeEvent.isComposing) event.preventDefault();
  };

  // A picked preset shows pressed and the grid stays: closing it under the pointer would move the
  // fields below (the next click missing them) and leave the picked button's tooltip as an empty
  // box. Escape, or the icon button, closes it.
  const pickIcon = (id: string | null) => {
    if (id !== null) {
      setIcon(id);
      return;
    }
    setGridOpen(false);
    iconButtonRef.current?.focus();
  };
  const preset = personaIconFor(icon);
  const fieldLabel = {
    display: "block",
    fontSize: "var(--font-size-caption)",
    color: "var(--color-text-secondary)",
    marginBottom: 4,
  } as const;

  return (
    <Modal
      title={editing ? t.editTitle : t.createTitle}
      onCancel={onClose}
      width={640}
      footer={
        <DialogFooter cancelLabel={t.cancelButton} onCancel={onClose}>
          <button
            type="submit"
            form="persona-form"
            className="accent-glass-button"
            style={{ ...buttonStyle, color: "var(--color-accent-fg)", opacity: pending ? 0.6 : 1 }}
            disabled={pending}
          >
            {editing ? (pending ? t.savingButton : t.saveButton) : pending ? t.creatingButton : t.createButton}
          </button>
        </DialogFooter>
      }
    >
      <form id="persona-form" onSubmit={submit} style={{ display: "flex", flexDirection: "column", gap: "var(--space-3)" }}>
        <div>
          <label htmlFor="persona-name" style={fieldLabel}>
            {t.nameLabel}
          </label>
          <div style={{ display: "flex", gap: "var(--space-2)", alignItems: "stretch" }}>
            <button
              ref={iconButtonRef}
              type="button"
              className="icon-button"
              title={`${t.iconButtonLabel}: ${personaIconLabel(texts, preset)}`}
              aria-label={`${t.iconButtonLabel}: ${personaIconLabel(texts, preset)}`}
              aria-expanded={gridOpen}
              aria-controls="persona-icon-grid"
              style={{ width: 36, flexShrink: 0, display: "flex", alignItems: "center", justifyContent: "center" }}
              onClick={() => {
                setGridOpen((open) => !open);
                setGridOpenedByUser(true);
              }}
            >
              <PersonaIcon icon={icon} size={18} />
            </button>
            <input
              id="persona-name"
              ref={nameField.ref}
              className="text-input"
              data-invalid={nameField.invalid ? "true" : undefined}
              aria-invalid={nameField.invalid || undefined}
              style={{ flex: 1 }}
              value={name}
              placeholder={t.namePlaceholder}
              autoFocus
              onKeyDown={holdComposingEnter}
              onChange={(event) => {
                setName(event.target.value);
                nameField.clear();
              }}
            />
          </div>
          {gridOpen && <PersonaIconGrid current={icon} takeFocus={gridOpenedByUser} label={t.iconButtonLabel} onPick={pickIcon} />}
        </div>
        <div>
          <label htmlFor="persona-description" style={fieldLabel}>
            {t.descriptionLabel}
          </label>
          <input
            id="persona-description"
            className="text-input"
            style={{ width: "100%" }}
            value={description}
            placeholder={t.descriptionPlaceholder}
            onKeyDown={holdComposingEnter}
            onChange={(event) => setDescription(event.target.value)}
          />
        </div>
        <CategoryScopeEditor selection={selection} onChange={setSelection} custom={custom} onCustomChange={setCustom} />
      </form>
    </Modal>
  );
}

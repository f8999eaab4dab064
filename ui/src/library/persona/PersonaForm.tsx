// The persona screens: the create and edit form with its icon picker and category-scope editor,
// the delete confirmation, and the persona's detail view.
import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent, type ReactNode } from "react";
import { interpolate, useT } from "../../i18n";
import type { Persona } from "../../ipc/bindings";
import { Modal, ToggleSwitch, useAppNavigation, useShake, useToastActions } from "../../shell/primitives";
import {
  ALWAYS_ANALYZED_CATEGORIES,
  ANALYSIS_CATEGORY_KEYS,
  CATEGORY_IDS,
  CATEGORY_SCOPE_GROUPS,
  resolveCategoryScope,
  useCategoryLabel,
} from "../categories";
import { PERSONA_ICON_PRESETS, PersonaIcon, personaIconFor, randomPersonaIcon } from "../personaIcons";
import { useCreatePersona, useDeletePersona, usePersonas, useUpdatePersona } from "../queries";
import { PersonaImageGrid } from "../gallery/GalleryFilterBar";

// ---- Category-scope helpers ------------------------------------------------------------------

export function isAllCategories(resolvedKeys: readonly string[]): boolean {
  return ANALYSIS_CATEGORY_KEYS.every((key) => resolvedKeys.includes(key));
}

export function selectionFromTargetCategories(targetCategories: readonly string[] | null | undefined): Set<string> {
  return new Set(resolveCategoryScope(targetCategories).map((key) => key.toUpperCase()));
}

/** The selected and always-analysed categories in key order; null when that is every one. */
export function selectionToTargetCategories(selection: ReadonlySet<string>): string[] | null {
  const chosen = CATEGORY_IDS.filter((id) => selection.has(id) || ALWAYS_ANALYZED_CATEGORIES.includes(id));
  return chosen.length === CATEGORY_IDS.length ? null : chosen;
}

const allSelected = () => new Set(CATEGORY_IDS);

function errorMessage(error: unknown, fallback: string): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== "" ? message : fallback;
}

const buttonStyle = { padding: "6px 14px", borderRadius: "var(--radius-sm)", fontWeight: 500 } as const;
const linkStyle = (disabled: boolean) =>
  ({ color: "var(--color-accent)", fontSize: "var(--font-size-caption)", opacity: disabled ? 0.4 : 1 }) as const;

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

// ---- The form --------------------------------------------------------------------------------

export interface PersonaFormProps {
  /** Absent: create a new persona. */
  persona?: Persona;
  onClose: () => void;
  onSaved?: (id: string) => void;
}

export function PersonaForm({ persona, onClose, onSaved }: PersonaFormProps) {
  const t = useT().personas;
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
      onError: (error: unknown) => showToast(errorMessage(error, "Failed to save persona."), "error"),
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
      create.mutate({ name: trimmedName, description: trimmedDescription === "" ? null : trimmedDescription, targetCategories, icon }, done);
    }
  };

  // An input method composing text keeps Enter for itself.
  const holdComposingEnter = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && event.nativeEvent.isComposing) event.preventDefault();
  };

  const pickIcon = (id: string | null) => {
    if (id !== null) setIcon(id);
    setGridOpen(false);
    iconButtonRef.current?.focus();
  };
  const preset = personaIconFor(icon);
  const fieldLabel = { display: "block", fontSize: "var(--font-size-caption)", color: "var(--color-text-secondary)", marginBottom: 4 } as const;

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
              title={`${t.iconButtonLabel}: ${preset.label}`}
              aria-label={`${t.iconButtonLabel}: ${preset.label}`}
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

export function PersonaIconGrid({
  current,
  takeFocus,
  label,
  onPick,
}: {
  current: string;
  takeFocus: boolean;
  label: string;
  /** The chosen preset's id, or null when the grid was left with Escape. */
  onPick: (id: string | null) => void;
}) {
  const pressedRef = useRef<HTMLButtonElement | null>(null);
  const pressedId = personaIconFor(current).id;
  useEffect(() => {
    if (takeFocus) pressedRef.current?.focus();
  }, [takeFocus]);
  return (
    <div
      id="persona-icon-grid"
      role="group"
      aria-label={label}
      onKeyDown={(event) => {
        if (event.key !== "Escape") return;
        // The grid closes; the dialog stays.
        event.preventDefault();
        event.stopPropagation();
        onPick(null);
      }}
      style={{ display: "flex", flexWrap: "wrap", gap: 6, marginTop: "var(--space-2)" }}
    >
      {PERSONA_ICON_PRESETS.map((preset) => {
        const pressed = preset.id === pressedId;
        return (
          <button
            key={preset.id}
            ref={pressed ? pressedRef : undefined}
            type="button"
            className="icon-button"
            title={preset.label}
            aria-label={preset.label}
            aria-pressed={pressed}
            onClick={() => onPick(preset.id)}
            style={{
              width: 36,
              height: 36,
              display: "flex",
              alignItems: "center",
              justifyContent: "center",
              boxShadow: pressed ? "0 0 0 2px var(--color-accent)" : undefined,
            }}
          >
            <PersonaIcon icon={preset.id} size={18} />
          </button>
        );
      })}
    </div>
  );
}

export function CategoryScopeEditor({
  selection,
  onChange,
  custom,
  onCustomChange,
}: {
  selection: ReadonlySet<string>;
  onChange: (selection: ReadonlySet<string>) => void;
  custom: boolean;
  onCustomChange: (custom: boolean) => void;
}) {
  const t = useT().personas.categoryScope;
  const label = useCategoryLabel();
  const selectedCount = custom ? CATEGORY_IDS.filter((id) => selection.has(id)).length : CATEGORY_IDS.length;
  const total = CATEGORY_IDS.length;
  const onlySubject = custom && CATEGORY_IDS.every((id) => (id === "SUBJECT") === selection.has(id));
  const setSwitch = (on: boolean) => {
    onCustomChange(!on);
    onChange(allSelected());
  };
  const toggle = (id: string) => {
    const next = new Set(selection);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    onChange(next);
  };

  return (
    <section aria-label={t.title} style={{ border: "1px solid var(--color-border-default)", borderRadius: "var(--radius-sm)", padding: "var(--space-3)" }}>
      <h4 style={{ marginBottom: 4 }}>{t.title}</h4>
      <p style={{ fontSize: "var(--font-size-caption)", color: "var(--color-text-secondary)", marginBottom: "var(--space-2)" }}>{t.description}</p>
      <div style={{ display: "flex", alignItems: "center", gap: "var(--space-2)", marginBottom: "var(--space-2)" }}>
        <div style={{ flex: 1 }}>
          <div>{t.allLabel}</div>
          <div style={{ fontSize: "var(--font-size-caption)", color: "var(--color-text-tertiary)" }}>{t.allHint}</div>
        </div>
        <ToggleSwitch checked={!custom} onChange={setSwitch} label={t.allLabel} />
      </div>
      <div style={{ display: "flex", alignItems: "center", gap: "var(--space-3)", marginBottom: "var(--space-2)" }}>
        <span style={{ flex: 1, fontSize: "var(--font-size-caption)", opacity: custom ? 1 : 0.5 }}>
          {interpolate(t.selectedCount, { selected: String(selectedCount), total: String(total) })}
        </span>
        <button type="button" style={linkStyle(selectedCount === total)} disabled={selectedCount === total} onClick={() => setSwitch(true)}>
          {t.selectAll}
        </button>
        <button
          type="button"
          style={linkStyle(onlySubject)}
          disabled={onlySubject}
          onClick={() => {
            onCustomChange(true);
            onChange(new Set(ALWAYS_ANALYZED_CATEGORIES));
          }}
        >
          {t.clearAll}
        </button>
      </div>
      <fieldset disabled={!custom} style={{ border: 0, padding: 0, margin: 0, opacity: custom ? 1 : 0.5, display: "flex", flexDirection: "column", gap: "var(--space-2)" }}>
        {CATEGORY_SCOPE_GROUPS.map((group) => (
          <div key={group.id}>
            <div style={{ fontFamily: "var(--font-family-mono)", fontSize: 11, textTransform: "uppercase", color: "var(--color-text-tertiary)", marginBottom: 4 }}>
              {t.groups[group.id]}
            </div>
            <div style={{ display: "grid", gridTemplateColumns: "repeat(3, minmax(0, 1fr))", gap: 4 }}>
              {group.categories.map((id) => {
                const locked = ALWAYS_ANALYZED_CATEGORIES.includes(id);
                const names = label(id);
                return (
                  <label key={id} title={locked ? t.lockedHint : undefined} style={{ display: "flex", gap: 6, alignItems: "flex-start", fontSize: "var(--font-size-caption)" }}>
                    <input type="checkbox" checked={locked || selection.has(id)} disabled={locked} onChange={() => toggle(id)} />
                    <span>
                      {names.english}
                      {names.localized && <span style={{ display: "block", color: "var(--color-text-tertiary)", fontSize: 11 }}>{names.localized}</span>}
                    </span>
                  </label>
                );
              })}
            </div>
          </div>
        ))}
      </fieldset>
    </section>
  );
}

export function CategoryScopeChips({ scope }: { scope: readonly string[] | null }) {
  const allLabel = useT().personas.categoryScope.allLabel;
  const title = useT().personas.categoryScope.title;
  const label = useCategoryLabel();
  const resolved = resolveCategoryScope(scope);
  const pill = { padding: "1px 8px", borderRadius: 999, background: "var(--color-bg-section)", fontSize: 11 } as const;
  return (
    <div aria-label={title} title={title} style={{ display: "flex", flexWrap: "wrap", gap: 4, alignItems: "center" }}>
      {isAllCategories(resolved) ? (
        <span style={pill}>{allLabel}</span>
      ) : (
        <>
          <span style={{ fontFamily: "var(--font-family-mono)", fontSize: 11 }}>{`${resolved.length}/${ANALYSIS_CATEGORY_KEYS.length}`}</span>
          {resolved.map((key) => {
            const names = label(key);
            return (
              <span key={key} style={pill} title={names.localized ? `${names.english} · ${names.localized}` : names.english}>
                {names.localized ?? names.english}
              </span>
            );
          })}
        </>
      )}
    </div>
  );
}

// ---- Delete ----------------------------------------------------------------------------------

export function DeletePersonaDialog({ persona, onClose }: { persona: Persona; onClose: () => void }) {
  const t = useT().personas;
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
            style={{ ...buttonStyle, background: "var(--color-danger)", color: "#ffffff", opacity: remove.isPending ? 0.6 : 1 }}
            disabled={remove.isPending}
            onClick={() =>
              remove.mutate(persona.id, {
                onSuccess: onClose,
                onError: (error) => showToast(errorMessage(error, "Failed to delete persona."), "error"),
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

// ---- Detail view -----------------------------------------------------------------------------

export function PersonaDetailView({ personaId, importControl }: { personaId: string; importControl?: ReactNode }) {
  const t = useT().personas;
  const personas = usePersonas();
  const persona = personas.find((candidate) => candidate.id === personaId);
  const [editing, setEditing] = useState(false);
  const { setView } = useAppNavigation();

  // A persona deleted while its view is open takes the view with it, so nothing more is
  // imported into or shown for a persona that is gone.
  const seen = useRef(false);
  useEffect(() => {
    if (persona) seen.current = true;
    else if (seen.current) setView({ name: "all-vault", filter: "all" });
  }, [persona, setView]);

  return (
    <section aria-label="Persona">
      <header style={{ display: "flex", justifyContent: "space-between", alignItems: "flex-start", gap: "var(--space-3)", marginBottom: "var(--space-3)" }}>
        <div style={{ minWidth: 0 }}>
          {persona && (
            <>
              <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
                <h1 style={{ fontSize: 18, display: "flex", alignItems: "center", gap: 8 }}>
                  <PersonaIcon icon={persona.icon} size={18} />
                  {persona.name}
                </h1>
                <button type="button" className="icon-button" title={t.editButton} aria-label={t.editButton} onClick={() => setEditing(true)}>
                  <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
                    <path d="M4 20h4L19 9l-4-4L4 16z" />
                    <path d="M13.5 6.5l4 4" />
                  </svg>
                </button>
              </div>
              {persona.description && (
                <p style={{ fontSize: "var(--font-size-caption)", color: "var(--color-text-tertiary)", marginTop: 4 }}>{persona.description}</p>
              )}
              <div style={{ marginTop: 6 }}>
                <CategoryScopeChips scope={persona.targetCategories} />
              </div>
            </>
          )}
        </div>
        {importControl}
      </header>
      <PersonaImageGrid personaId={personaId} />
      {editing && persona && <PersonaForm persona={persona} onClose={() => setEditing(false)} />}
    </section>
  );
}

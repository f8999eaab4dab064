// The folder dialogs: a new folder's name, and a folder's settings (name, place, delete).
import { useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { interpolate, useT } from "../../i18n";
import type { TemplateFolder } from "../../ipc";
import { Modal, failureMessage, useToastActions } from "../../shell";
import {
  DEFAULT_FOLDER_NAME,
  deleteFolderImpactText,
  folderPath,
  invalidMoveTargets,
  planFolderEdit,
  trimFolderName,
  uniqueFolderName,
  validateFolderName,
  type FolderTree,
} from "../logic/folderTree";
import { useCreateTemplateFolder, useDeleteTemplateFolder, useMoveTemplateFolder, useRenameTemplateFolder } from "../queries";
import { FolderTreePicker } from "./FolderTreePicker";

// An input method composing text keeps Enter for itself.
const holdComposingEnter = (event: KeyboardEvent<HTMLInputElement>) => {
  if (event.key === "Enter" && event.nativeEvent.isComposing) event.preventDefault();
};

function FieldMessage({ message }: { message: string | null }) {
  return message === null ? null : (
    <p role="alert" className="studio-field-message">
      {message}
    </p>
  );
}

interface FolderNameFieldProps {
  value: string;
  /** Shown under the field, which is then marked invalid. */
  message: string | null;
  placeholder: string;
  label?: string;
  onChange: (value: string) => void;
}

/** The focused name field of both folder dialogs, its text selected. */
function FolderNameField({ value, message, placeholder, label, onChange }: FolderNameFieldProps) {
  return (
    <>
      <input
        className="text-input"
        autoFocus
        onFocus={(event) => event.currentTarget.select()}
        value={value}
        placeholder={placeholder}
        aria-label={label}
        aria-invalid={message !== null}
        data-invalid={message !== null || undefined}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={holdComposingEnter}
      />
      <FieldMessage message={message} />
    </>
  );
}

function DialogButtons({
  cancel,
  onCancel,
  submit,
  disabled,
  danger,
}: {
  cancel: string;
  onCancel: () => void;
  submit: string;
  disabled: boolean;
  danger?: boolean;
}) {
  return (
    <div className="studio-dialog-buttons">
      <button type="button" className="studio-button" onClick={onCancel}>
        {cancel}
      </button>
      <button type="submit" className={danger ? "studio-button danger" : "studio-button accent-glass-button"} disabled={disabled}>
        {submit}
      </button>
    </div>
  );
}

export interface FolderNameDialogProps {
  tree: FolderTree;
  /** null: a top-level folder. */
  parentId: string | null;
  onClose: () => void;
  onCreated: (folder: TemplateFolder) => void;
}

export function FolderNameDialog({ tree, parentId, onClose, onCreated }: FolderNameDialogProps) {
  const allTexts = useT();
  const t = allTexts.promptTemplates;
  const { showToast } = useToastActions();
  const create = useCreateTemplateFolder();
  const parent = parentId !== null ? tree.nodes.get(parentId) : undefined;
  const [name, setName] = useState(() => uniqueFolderName(DEFAULT_FOLDER_NAME, parent ? parent.children : tree.roots));
  const [message, setMessage] = useState<string | null>(null);
  const saving = useRef(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (saving.current) return;
    const invalid = validateFolderName(name, t);
    if (invalid) {
      setMessage(invalid);
      return;
    }
    saving.current = true;
    try {
      const folder = await create.mutateAsync({ parentId: parent ? parentId : null, name: trimFolderName(name) });
      showToast(interpolate(t.folderCreated, { name: folder.name }), "success");
      onCreated(folder);
      onClose();
    } catch (error) {
      setMessage(failureMessage(allTexts, error, t.createFailed));
    } finally {
      saving.current = false;
    }
  };

  return (
    <Modal title={parent ? interpolate(t.newFolderIn, { name: parent.folder.name }) : t.newFolder} onCancel={onClose} width={400}>
      <form onSubmit={submit} noValidate>
        <FolderNameField
          value={name}
          message={message}
          placeholder={t.folderNamePlaceholder}
          label={t.folderNameLabel}
          onChange={(next) => {
            setName(next);
            setMessage(null);
          }}
        />
        <DialogButtons cancel={t.cancel} onCancel={onClose} submit={t.createButton} disabled={create.isPending} />
      </form>
    </Modal>
  );
}

export interface FolderSettingsDialogProps {
  tree: FolderTree;
  folderId: string;
  onClose: () => void;
  onMoved: (parentId: string | null) => void;
  onDeleted: () => void;
}

export function FolderSettingsDialog({ tree, folderId, onClose, onMoved, onDeleted }: FolderSettingsDialogProps) {
  const t = useT();
  const texts = t.promptTemplates;
  const { showToast } = useToastActions();
  const rename = useRenameTemplateFolder();
  const move = useMoveTemplateFolder();
  const remove = useDeleteTemplateFolder();
  const node = tree.nodes.get(folderId);
  const [name, setName] = useState(node?.folder.name ?? "");
  const [parentId, setParentId] = useState<string | null>(node?.parentId ?? null);
  const [message, setMessage] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [saving, setSaving] = useState(false);
  // The tree as it was when the dialog opened: a refetch mid-save must not change the plan's basis.
  const [disabledIds] = useState(() => invalidMoveTargets(folderId, tree));
  const currentName = node?.folder.name ?? "";
  const unchanged = trimFolderName(name) === currentName && parentId === (node?.parentId ?? null);

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (saving) return;
    const plan = planFolderEdit(folderId, name, parentId, tree, texts);
    if ("error" in plan) {
      setMessage(plan.error);
      return;
    }
    setSaving(true);
    try {
      for (const step of plan.steps) {
        if (step.kind === "rename") {
          await rename.mutateAsync({ id: folderId, name: step.name });
        } else {
          const moved = await move.mutateAsync({ id: folderId, parentId: step.parentId });
          onMoved(step.parentId);
          showToast(interpolate(texts.folderMoved, { name: moved.name, path: folderPath(step.parentId, tree) }), "info");
        }
      }
      onClose();
    } catch (error) {
      setMessage(failureMessage(t, error, texts.saveFailed));
    } finally {
      setSaving(false);
    }
  };

  const confirmDelete = async (event: FormEvent) => {
    event.preventDefault();
    if (saving) return;
    setSaving(true);
    try {
      const summary = await remove.mutateAsync(folderId);
      onDeleted();
      const moved = summary.movedTemplates > 0 || summary.movedFolders > 0;
      let text = interpolate(moved ? texts.folderDeletedMoved : texts.folderDeleted, { name: currentName });
      if (summary.renamedFolders > 0) text += " " + interpolate(texts.folderDeletedRenamed, { count: summary.renamedFolders });
      showToast(text, "info");
      onClose();
    } catch (error) {
      setConfirming(false);
      setMessage(failureMessage(t, error, texts.deleteFailed));
    } finally {
      setSaving(false);
    }
  };

  if (confirming) {
    return (
      <Modal title={texts.deleteFolder} onCancel={() => setConfirming(false)} width={440}>
        <form onSubmit={confirmDelete}>
          <p>{interpolate(texts.deleteFolderConfirm, { name: currentName })}</p>
          <p className="studio-secondary-text">{deleteFolderImpactText(folderId, tree, texts)}</p>
          <div className="studio-dialog-buttons">
            <button type="button" className="studio-button" autoFocus onClick={() => setConfirming(false)}>
              {texts.cancel}
            </button>
            <button type="submit" className="studio-button danger" disabled={saving}>
              {texts.deleteFolder}
            </button>
          </div>
        </form>
      </Modal>
    );
  }

  return (
    <Modal title={texts.folderSettingsTitle} onCancel={onClose} width={440}>
      <form onSubmit={save} noValidate className="studio-form">
        <label className="studio-label">
          {texts.folderNameLabel}
          <FolderNameField
            value={name}
            message={null}
            placeholder={texts.folderNamePlaceholder}
            onChange={(next) => {
              setName(next);
              setMessage(null);
            }}
          />
        </label>
        <div className="studio-label">
          {texts.locationLabel}
          <FolderTreePicker tree={tree} value={parentId} onChoose={setParentId} disabledIds={disabledIds} />
        </div>
        <FieldMessage message={message} />
        <DialogButtons cancel={texts.cancel} onCancel={onClose} submit={texts.save} disabled={saving || unchanged} />
        <div className="studio-danger-zone">
          <div>
            <strong>{t.dangerZone.title}</strong>
            <p className="studio-secondary-text">{texts.folderDeleteHint}</p>
          </div>
          <button type="button" className="studio-button danger" onClick={() => setConfirming(true)}>
            {texts.deleteFolder}
          </button>
        </div>
      </form>
    </Modal>
  );
}

// The editor's dialogs: adding tags from pasted prompt text, and deleting the template.
import { useState } from "react";
import { interpolate, useT } from "../../i18n";
import { ConfirmDialog, Modal } from "../../shell";
import { EXAMPLE_PROMPT_TEXT, isVariableSlot, parsePromptText } from "../logic/promptTemplateLogic";

export function PasteTagsDialog({ onClose, onAdd }: { onClose: () => void; onAdd: (text: string) => void }) {
  const t = useT().promptTemplates;
  const [text, setText] = useState("");
  const parsed = parsePromptText(text);
  return (
    <Modal
      title={t.pasteTagsDialogTitle}
      onCancel={onClose}
      width={480}
      footer={
        <>
          <button type="button" className="studio-button" onClick={onClose}>
            {t.cancel}
          </button>
          <button type="button" className="studio-button accent-glass-button" disabled={parsed.length === 0} onClick={() => onAdd(text)}>
            {t.pasteTagsAdd}
          </button>
        </>
      }
    >
      <div className="studio-form">
        <label className="studio-label">
          {t.pasteTagsLabel}
          <textarea
            className="text-input"
            rows={4}
            autoFocus
            placeholder={EXAMPLE_PROMPT_TEXT}
            value={text}
            onChange={(event) => setText(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter" && (event.metaKey || event.ctrlKey) && parsed.length > 0) {
                event.preventDefault();
                onAdd(text);
              }
            }}
          />
        </label>
        <p className="studio-secondary-text">{t.pasteTagsHint}</p>
        {parsed.length > 0 && (
          <>
            <p className="studio-secondary-text">{interpolate(t.pasteTagsPreview, { count: parsed.length })}</p>
            <div className="studio-preview" style={{ maxHeight: 160, overflowY: "auto" }}>
              {parsed.map((tag, index) => (
                <span key={index} className={isVariableSlot(tag) ? "studio-chip slot" : "studio-chip"}>
                  {tag}
                </span>
              ))}
            </div>
          </>
        )}
      </div>
    </Modal>
  );
}

export function DeleteTemplateDialog({
  title,
  pending,
  onConfirm,
  onCancel,
}: {
  title: string;
  pending?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const t = useT().promptTemplates;
  return (
    <ConfirmDialog
      title={t.deleteTemplate}
      message={interpolate(t.deleteConfirmBody, { title })}
      cancelLabel={t.cancel}
      actions={[{ label: t.delete, tone: "danger", disabled: pending, onClick: onConfirm }]}
      onCancel={onCancel}
      buttonClassName="studio-button"
    />
  );
}

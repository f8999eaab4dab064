// A new template, blank or from pasted prompt text, with its place and persona.
import { useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { interpolate, useT } from "../../i18n";
import type { PromptTemplate } from "../../ipc";
import { Modal, failureMessage, useShake, useToastActions } from "../../shell";
import type { FolderTree } from "../logic/folderTree";
import {
  DEFAULT_TEMPLATE_TITLE,
  EXAMPLE_PROMPT_TEXT,
  extractVariableNames,
  isVariableSlot,
  parsePromptText,
} from "../logic/promptTemplateLogic";
import { useCreatePromptTemplate } from "../queries";
import { FolderPickerField } from "./FolderTreePicker";
import { PersonaSelect } from "./PersonaSelect";

export type NewTemplateMode = "scratch" | "paste";

export interface NewTemplateDialogProps {
  mode: NewTemplateMode;
  tree: FolderTree;
  onClose: () => void;
  onCreated: (template: PromptTemplate) => void;
}

export function NewTemplateDialog({ mode: openedIn, tree, onClose, onCreated }: NewTemplateDialogProps) {
  const allTexts = useT();
  const t = allTexts.promptTemplates;
  const { showToast } = useToastActions();
  const create = useCreatePromptTemplate();
  const [mode, setMode] = useState(openedIn);
  const [title, setTitle] = useState(DEFAULT_TEMPLATE_TITLE);
  const [folderId, setFolderId] = useState<string | null>(null);
  const [personaId, setPersonaId] = useState<string | null>(null);
  const [text, setText] = useState("");
  const titleField = useShake<HTMLInputElement>();
  const running = useRef(false);
  const parsed = mode === "paste" ? parsePromptText(text) : [];

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (running.current) return;
    const trimmed = title.trim();
    if (trimmed === "") {
      titleField.trigger();
      return;
    }
    const tags = parsed.map((tag) => ({ text: tag, category: null, translation: null }));
    running.current = true;
    try {
      const template = await create.mutateAsync({
        title: trimmed,
        description: null,
        tags,
        variables: extractVariableNames(tags),
        folderId,
        personaId,
      });
      showToast(interpolate(t.templateCreated, { title: template.title }), "success");
      onCreated(template);
    } catch (error) {
      showToast(failureMessage(allTexts, error, t.createFailed), "error");
    } finally {
      running.current = false;
    }
  };

  const submitOnModifiedEnter = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && (event.metaKey || event.ctrlKey) && !event.nativeEvent.isComposing) {
      event.preventDefault();
      void submit();
    }
  };

  return (
    <Modal title={t.createTitle} onCancel={onClose} width={480}>
      <form onSubmit={submit} noValidate className="studio-form">
        <div className="studio-segmented" role="group">
          {(["scratch", "paste"] as const).map((value) => (
            <button key={value} type="button" aria-pressed={mode === value} onClick={() => setMode(value)}>
              {value === "scratch" ? t.startBlank : t.startFromText}
            </button>
          ))}
        </div>
        <label className="studio-label">
          {t.templateNameLabel}
          <input
            ref={titleField.ref}
            className="text-input"
            autoFocus={openedIn !== "paste"}
            onFocus={(event) => event.currentTarget.select()}
            value={title}
            placeholder={t.templateNamePlaceholder}
            aria-invalid={titleField.invalid}
            data-invalid={titleField.invalid || undefined}
            onChange={(event) => {
              setTitle(event.target.value);
              titleField.clear();
            }}
            onKeyDown={(event) => {
              if (event.key === "Enter" && event.nativeEvent.isComposing) event.preventDefault();
            }}
          />
        </label>
        <div className="studio-label">
          {t.saveLocationLabel}
          <FolderPickerField tree={tree} value={folderId} onChange={setFolderId} />
        </div>
        <div className="studio-label">
          {t.personaLabel}
          <PersonaSelect value={personaId} onChange={setPersonaId} />
        </div>
        {mode === "paste" && (
          <>
            <label className="studio-label">
              {t.pasteTagsLabel}
              <textarea
                className="text-input"
                rows={4}
                autoFocus={openedIn === "paste"}
                value={text}
                placeholder={EXAMPLE_PROMPT_TEXT}
                onChange={(event) => setText(event.target.value)}
                onKeyDown={submitOnModifiedEnter}
              />
            </label>
            <div className="studio-tip">
              <strong>{t.tipLabel}</strong>: {t.tipBody}
              <br />
              {t.exampleLabel} <code>{EXAMPLE_PROMPT_TEXT}</code>
            </div>
            {parsed.length > 0 && (
              <div className="studio-preview" aria-label={interpolate(t.pasteTagsPreview, { count: parsed.length })}>
                {parsed.map((tag, index) => (
                  <span key={index} className={isVariableSlot(tag) ? "studio-chip slot" : "studio-chip"}>
                    {tag}
                  </span>
                ))}
              </div>
            )}
          </>
        )}
        <div className="studio-dialog-buttons">
          <button type="button" className="studio-button" onClick={onClose}>
            {t.cancel}
          </button>
          <button type="submit" className="studio-button accent-glass-button" disabled={create.isPending}>
            {mode === "paste" ? t.createFromTextButton : t.createBlankButton}
          </button>
        </div>
      </form>
    </Modal>
  );
}

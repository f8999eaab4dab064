// The right pane of the Template Studio: edits the selected template in place. Every change is
// saved at once. Its state lives in useTemplateEditorState; each part of the pane is a section of
// its own.
import { useT } from "../../i18n";
import type { PromptTemplate } from "../../ipc";
import { TemplateAddRow } from "./TemplateAddRow";
import { TemplateCategoryRows } from "./TemplateCategoryRows";
import { TemplateEditorDialogs } from "./TemplateEditorDialogs";
import { TemplateInfoGrid } from "./TemplateInfoGrid";
import { TemplateOutputSection } from "./TemplateOutputSection";
import { TemplateTextFields } from "./TemplateTextFields";
import { useTemplateEditorState } from "./useTemplateEditorState";
import "./editor.css";

export interface TemplateEditorProps {
  templateId: string | null;
  templates: readonly PromptTemplate[] | undefined;
  onDeleted: () => void;
  onPasteAsText: () => void;
}

export function TemplateEditor({ templateId, templates, onDeleted, onPasteAsText }: TemplateEditorProps) {
  const t = useT().promptTemplates;
  const template = templateId !== null ? templates?.find((entry) => entry.id === templateId) : undefined;
  if (!template) {
    return (
      <div className="template-empty-selection">
        {/* The list stands beside the editor, or above it in a narrow studio (studio.css). */}
        <p className="template-empty-title template-empty-title--beside">{t.emptySelection}</p>
        <p className="template-empty-title template-empty-title--above">{t.emptySelectionAbove}</p>
        <p className="studio-secondary-text">{t.emptySelectionHint}</p>
        <button type="button" className="studio-button" title={t.pasteAsTextTitle} onClick={onPasteAsText}>
          {t.pasteAsText}
        </button>
      </div>
    );
  }
  // A new key per template: every field starts again from the stored template, and only then.
  return <EditorBody key={template.id} template={template} onDeleted={onDeleted} />;
}

function EditorBody({ template, onDeleted }: { template: PromptTemplate; onDeleted: () => void }) {
  const state = useTemplateEditorState(template, onDeleted);
  const { t, setDialog } = state;
  return (
    <div className="template-editor">
      <div className="template-editor-scroll">
        <TemplateTextFields state={state} />
        <TemplateInfoGrid state={state} />
        <TemplateOutputSection state={state} />
        <TemplateCategoryRows state={state} />
        <TemplateAddRow state={state} />
      </div>

      <div className="template-editor-footer">
        <button
          type="button"
          className="studio-button"
          title={t.deleteTemplate}
          aria-label={t.deleteTemplate}
          onClick={() => setDialog("delete")}
        >
          <svg width={14} height={14} viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth={1.5} aria-hidden>
            <path d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.6 8.5h5.8l.6-8.5" />
          </svg>
        </button>
      </div>

      <TemplateEditorDialogs state={state} />
    </div>
  );
}

// The right pane of the Template Studio. Until the editor lands it shows the empty selection, and
// for a selected template its title and note.
import { useT } from "../../i18n";
import type { PromptTemplate } from "../../ipc";

export interface TemplateEditorProps {
  templateId: string | null;
  templates: readonly PromptTemplate[] | undefined;
  onDeleted: () => void;
  onPasteAsText: () => void;
}

export function TemplateEditor({ templateId, templates, onPasteAsText }: TemplateEditorProps) {
  const t = useT().promptTemplates;
  const template = templateId !== null ? templates?.find((entry) => entry.id === templateId) : undefined;
  if (!template) {
    return (
      <div className="template-empty-selection">
        <p className="template-empty-title">{t.emptySelection}</p>
        <p className="studio-secondary-text">{t.emptySelectionHint}</p>
        <button type="button" className="studio-button" title={t.pasteAsTextTitle} onClick={onPasteAsText}>
          {t.pasteAsText}
        </button>
      </div>
    );
  }
  return (
    <div className="template-editor-preview">
      <h2>{template.title}</h2>
      {template.description && <p className="studio-secondary-text">{template.description}</p>}
    </div>
  );
}

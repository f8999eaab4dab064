import { FolderPickerField } from "../studio/FolderTreePicker";
import { PersonaSelect } from "../studio/PersonaSelect";
import { localTimestamp } from "../studio/studioFormat";
import type { TemplateEditorState } from "./useTemplateEditorState";

/** Where the template is filed, its persona, and when it was made and last changed. */
export function TemplateInfoGrid({ state }: { state: TemplateEditorState }) {
  const { template, t, tree, folderId, moveToFolder, changePersona } = state;
  return (
    <div className="template-info-grid">
      <span className="template-info-label">{t.locationLabel}</span>
      <FolderPickerField tree={tree} value={folderId} onChange={moveToFolder} />
      <span className="template-info-label">{t.personaLabel}</span>
      <PersonaSelect value={template.personaId} onChange={changePersona} />
      <span className="template-info-label">{t.createdLabel}</span>
      <span>{localTimestamp(template.createdAt)}</span>
      <span className="template-info-label">{t.updatedLabel}</span>
      <span>{localTimestamp(template.updatedAt)}</span>
    </div>
  );
}

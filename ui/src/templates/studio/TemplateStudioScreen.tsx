// The Template Studio: the template list at the left of a resizable separator, the selected
// template's editor at the right; in a narrow window the list stands above the editor.
import { useState } from "react";
import { useT } from "../../i18n";
import { useResizablePanel } from "../../shell";
import { TemplateEditor } from "../editor/TemplateEditor";
import type { TemplateSort } from "../logic/folderTree";
import { usePromptTemplates, useTemplateTree } from "../queries";
import { NewTemplateDialog, type NewTemplateMode } from "./NewTemplateDialog";
import { TemplateListPanel } from "./TemplateListPanel";
import "./studio.css";

export const TEMPLATE_LIST_WIDTH_KEY = "template-list-panel-width";

export function TemplateStudioScreen() {
  const texts = useT();
  const t = texts.promptTemplates;
  const panel = useResizablePanel(TEMPLATE_LIST_WIDTH_KEY, 320);
  const [sort, setSort] = useState<TemplateSort>("latest");
  const { tree, isLoading, error } = useTemplateTree(sort);
  const templates = usePromptTemplates().data;
  const [selectedTemplateId, setSelectedTemplateId] = useState<string | null>(null);
  const [newTemplateMode, setNewTemplateMode] = useState<NewTemplateMode | null>(null);

  return (
    <section aria-label={texts.frame.views.promptTemplates} className="template-studio" ref={panel.rootRef} style={panel.rootDragStyle}>
      <div className="template-studio-layout">
        <div className="template-studio-list" style={{ width: panel.width }}>
          <TemplateListPanel
            tree={tree}
            isLoading={isLoading}
            loadError={error}
            sort={sort}
            onSortChange={setSort}
            selectedTemplateId={selectedTemplateId}
            onSelectTemplate={setSelectedTemplateId}
            onNewTemplate={() => setNewTemplateMode("scratch")}
          />
        </div>
        <div {...panel.separatorProps} aria-label={t.resizeList} />
        <div className="template-studio-editor">
          <TemplateEditor
            templateId={selectedTemplateId}
            templates={templates}
            onDeleted={() => setSelectedTemplateId(null)}
            onPasteAsText={() => setNewTemplateMode("paste")}
          />
        </div>
      </div>
      {newTemplateMode !== null && (
        <NewTemplateDialog
          mode={newTemplateMode}
          tree={tree}
          onClose={() => setNewTemplateMode(null)}
          onCreated={(template) => {
            setSelectedTemplateId(template.id);
            setNewTemplateMode(null);
          }}
        />
      )}
    </section>
  );
}

import { PromptOutputList } from "../basket/output/PromptOutputList";
import { WordJoinerSelect } from "../basket/output/WordJoinerSelect";
import type { TemplateEditorState } from "./useTemplateEditorState";

/** The prompt the template makes, and the toolbar that copies, exports or loads it into the basket. */
export function TemplateOutputSection({ state }: { state: TemplateEditorState }) {
  const { template, texts, t, editor, exporter, showTranslation, copied, tags, joiner, setJoiner, setDialog, outputTags } = state;
  const { copyAll, openAddToBasket } = state;
  return (
    <>
      <div className="dock-output">
        <div className="dock-output-toolbar">
          <span className="dock-output-label">{texts.basket.output}</span>
          <button type="button" className="link-button" title={t.pasteIntoTemplateTitle} onClick={() => setDialog("paste")}>
            {t.pasteAsText}
          </button>
        </div>
        <PromptOutputList tags={outputTags} showTranslation={showTranslation} emptyMessage={t.outputEmpty} variableVariant="text" />
      </div>

      <div className="template-editor-toolbar">
        <WordJoinerSelect value={joiner} onChange={setJoiner} />
        <button type="button" className="studio-button" disabled={tags.length === 0} onClick={copyAll}>
          {copied === "all" ? texts.basket.copied : editor.copyAll}
        </button>
        <button
          type="button"
          className="studio-button"
          title={texts.dataExport.exportTemplateTitle}
          aria-label={texts.dataExport.exportTemplateTitle}
          disabled={exporter.busy}
          aria-busy={exporter.busy}
          onClick={() => void exporter.exportTemplates(template.id)}
        >
          <svg width={14} height={14} viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth={1.5} aria-hidden>
            <path d="M8 2v8M4.5 6.5 8 10l3.5-3.5M3 13h10" />
          </svg>
          {exporter.busy ? texts.dataExport.exportingTemplates : texts.dataExport.exportTemplate}
        </button>
        <span style={{ flex: "1 1 auto" }} />
        <button type="button" className="studio-button accent-glass-button" disabled={tags.length === 0} onClick={openAddToBasket}>
          {t.loadIntoBasket}
        </button>
      </div>
    </>
  );
}

import { OTHER_CATEGORY } from "../logic/promptTemplateLogic";
import type { TemplateEditorState } from "./useTemplateEditorState";

/** Under the rows: a variable with no category, or a new, empty category named in place. */
export function TemplateAddRow({ state }: { state: TemplateEditorState }) {
  const { t, editor, tags, newCategory, setNewCategory, addToRow, addCategory } = state;
  return (
    <>
      {tags.length === 0 && <p className="studio-secondary-text">{t.noTags}</p>}

      <div className="template-editor-add-row">
        <button type="button" className="studio-button" onClick={() => addToRow(OTHER_CATEGORY, "{variable}")}>
          {editor.addUncategorizedVariable}
        </button>
        {newCategory === null ? (
          <button type="button" className="studio-button" onClick={() => setNewCategory("")}>
            {editor.newCategory}
          </button>
        ) : (
          <input
            className="text-input"
            style={{ width: 140 }}
            autoFocus
            aria-label={editor.newCategoryLabel}
            placeholder={t.newCategoryPlaceholder}
            value={newCategory}
            onChange={(event) => setNewCategory(event.target.value)}
            onBlur={() => addCategory(newCategory)}
            onKeyDown={(event) => {
              if (event.key === "Enter" && !event.nativeEvent.isComposing) {
                event.preventDefault();
                addCategory(newCategory);
              } else if (event.key === "Escape") {
                event.preventDefault();
                setNewCategory(null);
              }
            }}
          />
        )}
      </div>
    </>
  );
}

import { interpolate } from "../../i18n";
import { CategoryDot } from "../basket/chips/CategoryDot";
import { CategoryDragArea } from "../basket/drag/CategoryDragArea";
import { CategoryRowDrop } from "../basket/drag/CategoryRowDrop";
import { OTHER_CATEGORY } from "../logic/promptTemplateLogic";
import { TemplateTagChip } from "./TemplateTagChip";
import type { TemplateEditorState } from "./useTemplateEditorState";

/** The template's tags in one row a category, dragged between rows; each row copies and adds its own. */
export function TemplateCategoryRows({ state }: { state: TemplateEditorState }) {
  const { texts, editor, copied, copy, tags, setTags, autoEditId, setAutoEditId, groups, rowLabel } = state;
  const { commitTags, addToRow, removeCategory, copyRow } = state;
  return (
    <CategoryDragArea
      items={tags}
      onLiveChange={setTags}
      onDrop={(next) => commitTags(next)}
      onCancel={setTags}
      renderOverlay={(tag) => <TemplateTagChip tag={tag} overlay />}
    >
      <div className="category-rows editor-cat-rows">
        {groups.map((group) => {
          const full = rowLabel.full(group.category);
          const isExtraEmpty = group.items.length === 0;
          return (
            <div key={group.category} className="editor-cat-row" data-testid={`template-row-${group.category}`}>
              <div className="editor-cat-row-header">
                <span className="category-row-label" title={full}>
                  <CategoryDot category={group.category === OTHER_CATEGORY ? null : group.category} />
                  {rowLabel.short(group.category)}
                </span>
                <span style={{ flex: "1 1 auto" }} />
                <button type="button" className="dock-small-button" disabled={isExtraEmpty} onClick={() => copyRow(group)}>
                  {copied === `row:${group.category}` ? texts.basket.copied : texts.basket.copy}
                </button>
                <button
                  type="button"
                  className="dock-small-button"
                  title={interpolate(editor.addVariableTitle, { category: full })}
                  onClick={() => addToRow(group.category, "{variable}")}
                >
                  {texts.basket.addVariable}
                </button>
                <button
                  type="button"
                  className="dock-small-button"
                  title={interpolate(editor.addTagTitle, { category: full })}
                  onClick={() => addToRow(group.category, "")}
                >
                  {texts.basket.addTag}
                </button>
                {isExtraEmpty && (
                  <button
                    type="button"
                    className="dock-small-button"
                    title={interpolate(editor.removeCategory, { category: full })}
                    aria-label={interpolate(editor.removeCategory, { category: full })}
                    onClick={() => removeCategory(group.category)}
                  >
                    ✕
                  </button>
                )}
              </div>
              <CategoryRowDrop
                category={group.category}
                items={group.items}
                className="category-row-chips editor-cat-row-chips"
                renderChip={(tag) => (
                  <TemplateTagChip
                    tag={tag}
                    autoEdit={autoEditId === tag.id}
                    onAutoEditConsumed={() => setAutoEditId(null)}
                    copied={copied === `tag:${tag.id}`}
                    onCopy={() => void copy(`tag:${tag.id}`, tag.text)}
                    onCommitText={(text) => commitTags(tags.map((entry) => (entry.id === tag.id ? { ...entry, text } : entry)))}
                    onRemove={() => commitTags(tags.filter((entry) => entry.id !== tag.id))}
                  />
                )}
              />
            </div>
          );
        })}
      </div>
    </CategoryDragArea>
  );
}

// One tag of the template editor: drag handle, the text (click copies it), edit and remove.
import { interpolate, useT } from "../../i18n";
import { chipStyle } from "../basket/chips/chipLooks";
import { SortableChip } from "../basket/chips/SortableChip";
import { useInlineTagEdit } from "../basket/chips/useInlineTagEdit";
import { VariableText } from "../basket/output/VariableText";
import { isVariableSlot } from "../logic/promptTemplateLogic";
import type { EditorTag } from "./editorLogic";

export interface TemplateTagChipProps {
  tag: EditorTag;
  onCommitText?: (text: string) => void;
  onRemove?: () => void;
  onCopy?: () => void;
  copied?: boolean;
  autoEdit?: boolean;
  onAutoEditConsumed?: () => void;
  /** The floating copy that follows the pointer while dragging. */
  overlay?: boolean;
}

export function TemplateTagChip(props: TemplateTagChipProps) {
  if (props.overlay) {
    const slot = isVariableSlot(props.tag.text);
    return (
      <span className="basket-chip template-tag-chip" style={chipStyle(props.tag.category, slot)}>
        <span className="basket-chip-body">
          <span className={slot ? "variable-text" : undefined}>{props.tag.text}</span>
          {props.tag.translation && <span className="basket-chip-translation">{props.tag.translation}</span>}
        </span>
      </span>
    );
  }
  return <SortableTemplateTagChip {...props} />;
}

function SortableTemplateTagChip({
  tag,
  onCommitText,
  onRemove,
  onCopy,
  copied,
  autoEdit = false,
  onAutoEditConsumed,
}: TemplateTagChipProps) {
  const texts = useT();
  const chip = texts.templateEditor.chip;
  const edit = useInlineTagEdit({
    text: tag.text,
    autoEdit,
    onAutoEditConsumed,
    selectsSlotName: (justAdded) => justAdded,
    // Escape or an emptied text takes out only a tag just added; an edit of an older one is dropped.
    onFinish: (text, justAdded) => {
      if (text === null || text === "") {
        if (justAdded) onRemove?.();
        return;
      }
      if (text !== tag.text) onCommitText?.(text);
    },
  });

  const slot = isVariableSlot(tag.text);
  return (
    <SortableChip
      id={tag.id}
      className="basket-chip template-tag-chip"
      testId="template-tag"
      style={chipStyle(tag.category, slot)}
      handleLabel={interpolate(chip.dragLabel, { tag: tag.text })}
      handleTitle={chip.dragTitle}
    >
      {edit.editing ? (
        <input {...edit.inputProps} className="text-input chip-input" style={{ width: 130 }} aria-label={texts.basket.tagText} />
      ) : (
        <span className="basket-chip-body">
          <button
            type="button"
            className={slot ? "chip-text-button variable-text" : "chip-text-button"}
            title={chip.copyTitle}
            onClick={onCopy}
          >
            {copied ? texts.basket.copied : slot ? tag.text : <VariableText text={tag.text} />}
          </button>
          {tag.translation && (
            <span className="basket-chip-translation" title={tag.translation}>
              {tag.translation}
            </span>
          )}
        </span>
      )}
      {!edit.editing && (
        <>
          <button
            type="button"
            className="chip-icon-button"
            aria-label={interpolate(chip.editLabel, { tag: tag.text })}
            title={chip.editTitle}
            onClick={edit.start}
          >
            ✎
          </button>
          <button
            type="button"
            className="chip-icon-button"
            aria-label={interpolate(chip.removeLabel, { tag: tag.text })}
            title={chip.removeTitle}
            onClick={onRemove}
          >
            ✕
          </button>
        </>
      )}
    </SortableChip>
  );
}

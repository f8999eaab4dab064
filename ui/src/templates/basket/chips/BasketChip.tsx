// One tag in the dock: drag handle, its text (a slot's jumps to its value), edit in place and remove.
import { memo, useRef } from "react";
import { interpolate, useT } from "../../../i18n";
import { variableSlotName, type BasketItem } from "../../logic/promptTemplateLogic";
import { SortableChip } from "./SortableChip";
import { SlotText } from "./SlotText";
import { chipColours } from "./chipLooks";
import { useInlineTagEdit } from "./useInlineTagEdit";

interface BasketChipProps {
  item: BasketItem;
  translation?: string;
  autoEdit: boolean;
  onAutoEditConsumed: () => void;
  onRemove: (id: string) => void;
  onRename: (id: string, text: string) => void;
  onVariableClick: (name: string) => void;
}

export const BasketChip = memo(function BasketChip({
  item,
  translation,
  autoEdit,
  onAutoEditConsumed,
  onRemove,
  onRename,
  onVariableClick,
}: BasketChipProps) {
  const t = useT();
  const removeButton = useRef<HTMLButtonElement | null>(null);
  // Taken out with the focus inside (its ✕, Escape in its edit): the focus goes on to the next
  // chip's ✕, else the previous one's, else + Tag, rather than to the page.
  const remove = () => {
    const button = removeButton.current;
    const chip = button?.closest<HTMLElement>(".basket-chip");
    const dock = chip?.closest<HTMLElement>(".prompt-dock");
    if (button && chip && dock && chip.contains(document.activeElement)) {
      const buttons = Array.from(dock.querySelectorAll<HTMLElement>(".basket-chip .chip-icon-button"));
      const at = buttons.indexOf(button);
      (buttons[at + 1] ?? buttons[at - 1] ?? dock.querySelector<HTMLElement>(".dock-footer .dock-small-button:last-child"))?.focus();
    }
    onRemove(item.id);
  };
  const jumpTitle = t.promptBasket.variableJumpTitle;
  const texts = t.basket;
  const edit = useInlineTagEdit({
    text: item.text,
    autoEdit,
    onAutoEditConsumed,
    selectsSlotName: () => true,
    // Escape or an emptied text takes the tag out of the basket.
    onFinish: (text) => {
      if (text === null || text === "") remove();
      else if (text !== item.text) onRename(item.id, text);
    },
  });

  const name = variableSlotName(item.text);
  return (
    <SortableChip id={item.id} className="basket-chip" testId="basket-chip" style={chipColours(item)} handleLabel={texts.dragToReorder}>
      {edit.editing ? (
        <input {...edit.inputProps} className="text-input chip-input" style={{ width: 110 }} aria-label={texts.tagText} />
      ) : (
        <span className="basket-chip-body">
          {name !== null ? (
            <button type="button" className="chip-text-button variable-text" title={jumpTitle} onClick={() => onVariableClick(name)}>
              <SlotText text={item.text} name={name} />
            </button>
          ) : (
            <span>{item.text}</span>
          )}
          {translation && (
            <span className="basket-chip-translation" title={translation}>
              {translation}
            </span>
          )}
        </span>
      )}
      <button
        type="button"
        className="chip-icon-button"
        ref={removeButton}
        aria-label={interpolate(texts.remove, { tag: item.text })}
        onClick={remove}
      >
        ✕
      </button>
    </SortableChip>
  );
});

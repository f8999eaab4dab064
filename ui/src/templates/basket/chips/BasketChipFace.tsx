import { variableSlotName, type BasketItem } from "../../logic/promptTemplateLogic";
import { SlotText } from "./SlotText";
import { chipColours } from "./chipLooks";

export function BasketChipFace({ item }: { item: BasketItem }) {
  const name = variableSlotName(item.text);
  return (
    <span className="basket-chip" style={chipColours(item)}>
      <span className={name !== null ? "variable-text" : undefined}>
        {name !== null ? <SlotText text={item.text} name={name} /> : item.text}
      </span>
    </span>
  );
}

import { useDeferredValue, useMemo } from "react";
import { useT } from "../../../i18n";
import {
  compileDisplayTags,
  normalizeTagKey,
  sortByPriority,
  variableSlotName,
  variableValue,
  type BasketItem,
  type WordJoiner,
} from "../../logic/promptTemplateLogic";
import { useBasketValues } from "../promptBasketContext";
import { PromptOutputList } from "./PromptOutputList";

/**
 * The output entries: the compile order and each entry's own text follow the items; a keystroke
 * only fills the slots' entries, and the memoised entries redraw only where their text changed.
 */
export function DockOutput({
  items,
  shown,
  joiner,
}: {
  items: readonly BasketItem[];
  shown: ReadonlyMap<string, string> | null;
  joiner: WordJoiner;
}) {
  const emptyMessage = useT().basket.outputEmpty;
  // The output follows the typed value a frame later when a keystroke's own frame is busy.
  const variableValues = useDeferredValue(useBasketValues().variableValues);
  const ordered = useMemo(
    () =>
      sortByPriority(items).map((item) => ({
        item,
        slot: variableSlotName(item.text),
        translation: shown?.get(normalizeTagKey(item.text)) ?? null,
      })),
    [items, shown],
  );
  const tags = useMemo(
    () =>
      compileDisplayTags(
        ordered.map(({ item, slot, translation }) => {
          const value = slot ? (variableValue(variableValues, slot) ?? "").trim() : "";
          return { text: value !== "" ? value : item.text, isActive: true, translation, isVariable: slot !== null, isFilled: value !== "" };
        }),
        joiner,
      ),
    [ordered, variableValues, joiner],
  );
  return <PromptOutputList tags={tags} showTranslation={shown !== null} emptyMessage={emptyMessage} variableVariant="text" />;
}

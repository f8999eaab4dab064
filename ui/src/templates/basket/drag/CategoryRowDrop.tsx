import { useCallback, useSyncExternalStore, type ReactNode } from "react";
import { ChipRole, ChipRoleContext, DragItem, useRegisteredRef, useRowDragStore } from "./rowDragContexts";
import "../basket.css";

/**
 * One category row: a drop target for its chips, lit while the row itself is the closest target.
 * While a chip is held, the row it came from keeps it (hidden, out of the flow once it has left)
 * and the row it is in now shows a hidden copy in its place.
 */
export function CategoryRowDrop<T extends DragItem>({
  category,
  items,
  renderChip,
  className,
}: {
  category: string;
  items: readonly T[];
  renderChip: (item: T) => ReactNode;
  className?: string;
}) {
  const store = useRowDragStore();
  const lit = useSyncExternalStore(store.subscribeRows, () => store.litRow() === category);
  const held = useSyncExternalStore(store.subscribeRows, () => store.held);
  const ref = useRegisteredRef(useCallback((node, previous) => store.registerRow(category, node, previous), [store, category]));
  const chips: { item: T; role: ChipRole }[] = items.map((item) => ({ item, role: "chip" }));
  if (held) {
    const at = items.findIndex((item) => item.id === held.id);
    if (held.row !== category && at >= 0) chips[at].role = "copy";
    else if (held.row === category && at < 0) chips.splice(Math.min(held.index, chips.length), 0, { item: held.item as T, role: "held" });
  }
  return (
    <div ref={ref} className={className} data-over={lit || undefined} data-category-row={category}>
      {chips.map(({ item, role }) => (
        <ChipRoleContext.Provider key={item.id} value={role}>
          {renderChip(item)}
        </ChipRoleContext.Provider>
      ))}
    </div>
  );
}

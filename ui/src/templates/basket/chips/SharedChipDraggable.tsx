import { useDraggable } from "@dnd-kit/core";
import { useLayoutEffect, useMemo, type ReactNode } from "react";
import { RowDragStore } from "../drag/rowDrag";
import { HandleAttributesContext, SHARED_DRAGGABLE_ID, SORTABLE_ATTRIBUTES } from "../drag/rowDragContexts";
import "../basket.css";

/**
 * The one draggable for all chips, pointed at a chip when its handle is pressed; dnd-kit's
 * changes of the active item redraw this alone, not every chip. The handles get its attributes
 * but for aria-pressed, which each handle sets while its own chip is held.
 */
export function SharedChipDraggable({ store, children }: { store: RowDragStore; children: ReactNode }) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef } = useDraggable({
    id: SHARED_DRAGGABLE_ID,
    attributes: SORTABLE_ATTRIBUTES,
  });
  useLayoutEffect(() => {
    store.shared = { listeners, setNode: setNodeRef, setHandle: setActivatorNodeRef };
  }, [store, listeners, setNodeRef, setActivatorNodeRef]);
  const {
    role,
    tabIndex,
    "aria-disabled": disabled,
    "aria-roledescription": roleDescription,
    "aria-describedby": describedBy,
  } = attributes;
  const handle = useMemo(
    () => ({ role, tabIndex, "aria-disabled": disabled, "aria-roledescription": roleDescription, "aria-describedby": describedBy }),
    [role, tabIndex, disabled, roleDescription, describedBy],
  );
  return <HandleAttributesContext.Provider value={handle}>{children}</HandleAttributesContext.Provider>;
}

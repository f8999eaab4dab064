import { useContext } from "react";
import { ChipRoleContext, SortableChipProps } from "../drag/rowDragContexts";
import { DraggableChip } from "./DraggableChip";
import { HeldChipCopy } from "./HeldChipCopy";
import "../basket.css";

/**
 * A sortable chip: its box and drag handle. The store shifts the box itself while a chip is held;
 * what it holds comes in as children, made by a memoised owner, and is left alone.
 */
export function SortableChip(props: SortableChipProps) {
  const role = useContext(ChipRoleContext);
  return role === "copy" ? <HeldChipCopy {...props} /> : <DraggableChip {...props} held={role === "held"} />;
}

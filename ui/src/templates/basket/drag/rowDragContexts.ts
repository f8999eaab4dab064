// What the category-row dragging shares between its area, its rows and its chips: the store,
// the shared draggable's handle attributes and each chip's role, passed down by context.
import { createContext, useCallback, useContext, useRef, type CSSProperties, type HTMLAttributes, type ReactNode } from "react";
import { RowDragStore } from "./rowDrag";

export interface DragItem {
  id: string;
  category?: string;
}

export interface CategoryDragHandlers<T extends DragItem> {
  items: readonly T[];
  /** A move across rows while the chip is still held. */
  onLiveChange: (items: T[]) => void;
  /** The drop: the final items; `reorder` is set for a move inside one row. */
  onDrop: (items: T[], reorder: [number, number] | null) => void;
  onCancel: (itemsAtStart: T[]) => void;
}

export const RowDragContext = createContext<RowDragStore | null>(null);

export function useRowDragStore(): RowDragStore {
  const store = useContext(RowDragContext);
  if (!store) throw new Error("category rows are dragged inside CategoryDragArea");
  return store;
}

/** The shared draggable's id: no chip's. */
export const SHARED_DRAGGABLE_ID = "\u0000chip";
export const SORTABLE_ATTRIBUTES = { roleDescription: "sortable" };
type HandleAttributes = Omit<HTMLAttributes<HTMLElement>, "aria-pressed">;
export const HandleAttributesContext = createContext<HandleAttributes>({});

// A ref callback that tells the store which node a chip or row has.
export function useRegisteredRef(register: (node: HTMLElement | null, previous: HTMLElement | null) => void) {
  const previous = useRef<HTMLElement | null>(null);
  return useCallback(
    (node: HTMLElement | null) => {
      register(node, previous.current);
      previous.current = node;
    },
    [register],
  );
}

export type ChipRole = "chip" | "copy" | "held";
export const ChipRoleContext = createContext<ChipRole>("chip");

export interface SortableChipProps {
  id: string;
  className: string;
  testId: string;
  style: CSSProperties;
  handleLabel: string;
  handleTitle?: string;
  children: ReactNode;
}

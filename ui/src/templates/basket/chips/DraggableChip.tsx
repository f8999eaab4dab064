import { useCallback, useContext, useSyncExternalStore, type CSSProperties, type SyntheticEvent } from "react";
import { HandleAttributesContext, SortableChipProps, useRegisteredRef, useRowDragStore } from "../drag/rowDragContexts";
import "../basket.css";

export function DraggableChip({
  id,
  className,
  testId,
  style,
  handleLabel,
  handleTitle,
  children,
  held,
}: SortableChipProps & { held: boolean }) {
  const store = useRowDragStore();
  const handleAttributes = useContext(HandleAttributesContext);
  const isDragging = useSyncExternalStore(store.subscribeRows, () => store.activeId === id);
  const ref = useRegisteredRef(useCallback((node, previous) => store.registerChip(id, node, previous), [store, id]));
  const pickUp = useCallback((event: SyntheticEvent) => store.pickUp(id, event), [store, id]);
  // Out of the flow at the size it was picked up with: a new size would be measured again.
  const away: CSSProperties | undefined =
    held && store.held
      ? {
          position: "absolute",
          left: 0,
          top: 0,
          width: store.held.width,
          height: store.held.height,
          boxSizing: "border-box",
          pointerEvents: "none",
        }
      : undefined;
  return (
    <span
      ref={ref}
      className={className}
      data-testid={held ? undefined : testId}
      style={{
        ...style,
        ...away,
        visibility: isDragging ? "hidden" : undefined,
      }}
    >
      <button
        type="button"
        className="chip-handle"
        aria-label={handleLabel}
        title={handleTitle}
        {...handleAttributes}
        aria-pressed={isDragging || undefined}
        onPointerDown={pickUp}
        onKeyDown={pickUp}
      >
        ⠿
      </button>
      {children}
    </span>
  );
}

import { useCallback } from "react";
import { SortableChipProps, useRegisteredRef, useRowDragStore } from "../drag/rowDragContexts";
import "../basket.css";

/** The held chip's hidden copy in the row it has moved to. */
export function HeldChipCopy({ id, className, testId, style, handleLabel, handleTitle, children }: SortableChipProps) {
  const store = useRowDragStore();
  const ref = useRegisteredRef(useCallback((node, previous) => store.registerCopy(id, node, previous), [store, id]));
  return (
    <span ref={ref} className={className} data-testid={testId} style={{ ...style, visibility: "hidden" }}>
      <button type="button" className="chip-handle" aria-label={handleLabel} title={handleTitle} tabIndex={-1}>
        ⠿
      </button>
      {children}
    </span>
  );
}

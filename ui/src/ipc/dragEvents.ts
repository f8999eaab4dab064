// The shell's drag-and-drop events for files dragged onto the window, as the desktop shell and
// the devserver's /test/drop send them (src/drag_events.h). Listen with `listen` of the
// transport.

export const DRAG_ENTER_EVENT = "shell://drag-enter";
export const DRAG_OVER_EVENT = "shell://drag-over";
export const DRAG_DROP_EVENT = "shell://drag-drop";
export const DRAG_LEAVE_EVENT = "shell://drag-leave";

/** Logical pixels from the web view's top-left corner. */
export interface DragPosition {
  x: number;
  y: number;
}

/** Payload of enter and drop: the dragged files' absolute paths. */
export interface DragPathsPayload {
  paths: string[];
  position: DragPosition;
}

/** Payload of over. Leave carries null. */
export interface DragOverPayload {
  position: DragPosition;
}

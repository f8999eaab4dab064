// The inspector's zoom and pan limits.
export const MIN_ZOOM = 1;
export const MAX_ZOOM = 4;

export function clampZoom(zoom: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
}

/** The pan allowed at a zoom: at most half the frame's growth either way; none at zoom 1. */
export function clampPan(pan: { x: number; y: number }, zoom: number, frame: { width: number; height: number }) {
  const limitX = (frame.width * (zoom - 1)) / 2;
  const limitY = (frame.height * (zoom - 1)) / 2;
  const clamp = (value: number, limit: number) => (limit <= 0 ? 0 : Math.min(limit, Math.max(-limit, value)));
  return { x: clamp(pan.x, limitX), y: clamp(pan.y, limitY) };
}

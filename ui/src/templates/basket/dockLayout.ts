// The dock's sizes and floating place: limits and the readers of their stored values.
import { readStored } from "./promptBasketContext";

export const DOCK_WIDTH_KEY = "promptDockWidth";
export const DOCK_HEIGHT_KEY = "promptDockHeight";
export const DOCK_POSITION_KEY = "promptDockFloatingPosition";

export const DEFAULT_SIDE_WIDTH = 360;
export const DEFAULT_BOTTOM_HEIGHT = 240;
const MIN_BOTTOM_HEIGHT = 160;
// What the side dock must leave of the window: the sidebar, the narrowest content and a margin.
const RESERVED_FOR_CONTENT = 240 + 640 + 100;

export interface DockPosition {
  left: number;
  top: number;
}

export function clampSideWidth(width: number, windowWidth: number): number {
  if (!Number.isFinite(width)) return DEFAULT_SIDE_WIDTH;
  const max = Math.max(DEFAULT_SIDE_WIDTH, Math.min(Math.max(windowWidth / 2, DEFAULT_SIDE_WIDTH), windowWidth - RESERVED_FOR_CONTENT));
  return Math.min(max, Math.max(DEFAULT_SIDE_WIDTH, width));
}

/** The narrowest the side dock gets in a small window, and what it leaves the sidebar and the screen beside it. */
const MIN_SHOWN_SIDE_WIDTH = 280;
const LEFT_FOR_SCREEN = 240 + 500;

/** The side dock's width as shown: the chosen one, narrowed in a small window so the screen beside it stays usable. */
export function shownSideWidth(width: number, windowWidth: number): number {
  return Math.min(width, Math.max(MIN_SHOWN_SIDE_WIDTH, windowWidth - LEFT_FOR_SCREEN));
}

export function clampBottomHeight(height: number, windowHeight: number): number {
  if (!Number.isFinite(height)) return DEFAULT_BOTTOM_HEIGHT;
  return Math.min(Math.max(MIN_BOTTOM_HEIGHT, windowHeight / 2), Math.max(MIN_BOTTOM_HEIGHT, height));
}

export function clampFloatingPosition(
  position: DockPosition,
  dockWidth: number,
  dockHeight: number,
  windowWidth: number,
  windowHeight: number,
): DockPosition {
  return {
    left: Math.min(Math.max(0, windowWidth - dockWidth), Math.max(0, position.left)),
    top: Math.min(Math.max(0, windowHeight - dockHeight), Math.max(0, position.top)),
  };
}

/** A stored pixel size; missing, empty or not a finite number gives the default. */
export function readStoredSize(key: string, fallback: number): number {
  const stored = readStored(key);
  if (stored === null || stored.trim() === "") return fallback;
  const value = Number(stored);
  return Number.isFinite(value) ? value : fallback;
}

/** A stored floating place counts only as an object whose left and top are finite numbers. */
export function readStoredPosition(): DockPosition | null {
  const stored = readStored(DOCK_POSITION_KEY);
  if (stored === null) return null;
  try {
    const value: unknown = JSON.parse(stored);
    if (typeof value !== "object" || value === null) return null;
    const { left, top } = value as Record<string, unknown>;
    return typeof left === "number" && Number.isFinite(left) && typeof top === "number" && Number.isFinite(top) ? { left, top } : null;
  } catch {
    return null;
  }
}

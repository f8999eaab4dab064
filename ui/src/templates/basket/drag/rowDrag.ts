// Where the chips of the category rows are while one is dragged, and how far each stands shifted.
//
// dnd-kit senses the drag and moves the floating copy; the targets are ours. Each chip as a
// dnd-kit droppable and sortable made every one of ~300 chips redraw on each change of target and
// on each re-measure, two or three times per move across rows. Here the chips and rows are
// measured once per layout change, the closest centre is found in that list, and shifts are
// written on the chips' nodes: a move redraws no chip.
import {
  closestCorners,
  getClientRect,
  getScrollableAncestors,
  KeyboardCode,
  type ClientRect,
  type Collision,
  type CollisionDetection,
  type DroppableContainer,
  type KeyboardCoordinateGetter,
  type UniqueIdentifier,
} from "@dnd-kit/core";
import { rectSortingStrategy } from "@dnd-kit/sortable";
import type { SyntheticEvent } from "react";
import { CATEGORY_ROW_PREFIX, categoryGroupKey } from "../../logic/promptTemplateLogic";

/** How far a chip stands from its place while it makes room for the held one. */
interface ChipShift {
  x: number;
  y: number;
}

/** A chip making room, or going back, slides there. */
const CHIP_SLIDE = "transform 200ms ease";

// The shift is written on the chip's node itself, which React never styles with a transform: a
// chip moving over redraws nothing.
function paintShift(node: HTMLElement, shift: ChipShift | undefined) {
  node.style.transform = shift && (shift.x || shift.y) ? `translate3d(${shift.x}px, ${shift.y}px, 0)` : "";
  node.style.transition = shift ? CHIP_SLIDE : "";
}

const SETTLE_MS = 250;
const SLIDE_MS = 200;

// CSS's "ease", cubic-bezier(0.25, 0.1, 0.25, 1): x(u) solved for u by Newton steps, then y(u).
function ease(t: number): number {
  const bezier = (u: number, a: number, b: number) => 3 * a * u * (1 - u) ** 2 + 3 * b * u * u * (1 - u) + u ** 3;
  const slope = (u: number, a: number, b: number) => 3 * a * (1 - u) ** 2 + 6 * (b - a) * u * (1 - u) + 3 * (1 - b) * u * u;
  let u = t;
  for (let i = 0; i < 6; i++) {
    const dx = slope(u, 0.25, 0.25);
    if (dx < 1e-6) break;
    u = Math.min(1, Math.max(0, u - (bezier(u, 0.25, 0.25) - t) / dx));
  }
  return bezier(u, 0.1, 1);
}

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

// The same empty list each time: a new one would change dnd-kit's context on every pointer move.
const NO_COLLISIONS: Collision[] = [];
const rowTarget = (category: string) => CATEGORY_ROW_PREFIX + category;

/**
 * The held chip. It stays drawn, hidden, in the row it was picked up from for the whole drag (out
 * of the flow once it has left), and a hidden copy takes its place in the row it is in now: a
 * chip mounted in another row would be a new node to dnd-kit, which then measures it again and
 * redraws every chip.
 */
export interface HeldChip<T = unknown> {
  id: string;
  item: T;
  row: string;
  /** Its place among the row's chips when picked up. */
  index: number;
  width: number;
  height: number;
}

/**
 * The one dnd-kit draggable the chips share: its listeners, and where it points its node and
 * handle. One per chip made all ~300 chips redraw whenever dnd-kit's active item changed, at the
 * pickup and the drop.
 */
export interface SharedDraggable {
  listeners: Record<string, Function> | undefined;
  setNode: (node: HTMLElement | null) => void;
  setHandle: (node: HTMLElement | null) => void;
}

// A handle's event and the dnd-kit listener it goes to.
const LISTENER_OF: Record<string, string> = { pointerdown: "onPointerDown", keydown: "onKeyDown" };

export class RowDragStore {
  private readonly chipNodes = new Map<string, HTMLElement>();
  private readonly copyNodes = new Map<string, HTMLElement>();
  private readonly rowNodes = new Map<string, HTMLElement>();
  /** Chip and row targets by id, without transforms and with the scroll added back. */
  private boxes = new Map<string, Box>();
  private scrollParents: Element[] = [];
  private readonly shifts = new Map<string, ChipShift>();
  private readonly rowListeners = new Set<() => void>();
  private rowIds = new Map<string, string[]>();
  private rowOfId = new Map<string, string>();
  private itemsSeen: readonly { id: string; category?: string }[] | null = null;
  private settleTimer: ReturnType<typeof setTimeout> | undefined;
  /** Chips sliding to their place after a change of the items: where each started, from its place. */
  private readonly sliding = new Map<string, { x: number; y: number }>();
  private slideStart = 0;
  private slideFrame = 0;

  activeId: string | null = null;
  /** The chip the shared draggable stands for: the one picked up last, or being picked up now. */
  pickedId: string | null = null;
  shared: SharedDraggable | null = null;
  held: HeldChip | null = null;
  /** The target under the dragged chip: a chip id or a row target. */
  over: string | null = null;
  /** The closest target found by the last collision check, not yet followed. */
  closest: string | null = null;
  /** Where chips stood before a change of the items, to slide them from there once it is drawn. */
  pendingSlide: Map<string, Box> | null = null;

  // Registration.
  registerChip(id: string, node: HTMLElement | null, previous: HTMLElement | null) {
    if (node) {
      this.chipNodes.set(id, node);
      const shift = this.shifts.get(id);
      if (shift) paintShift(node, shift);
      // The picked chip drawn anew (moved to another row by its drop): focus goes back to this one.
      if (id === this.pickedId) this.pointAt(id);
    } else if (this.chipNodes.get(id) === previous) this.chipNodes.delete(id);
  }

  private pointAt(id: string | null) {
    const node = id === null ? null : (this.chipNodes.get(id) ?? null);
    this.shared?.setNode(node);
    this.shared?.setHandle(node?.querySelector<HTMLElement>(".chip-handle") ?? null);
  }

  /**
   * A pointer or key down on a chip's handle: the shared draggable is pointed at that chip before
   * dnd-kit's own listener sees the event. When dnd-kit does not take it (a drag is already
   * pending or under way), it goes on pointing at the chip it stood for.
   */
  pickUp(id: string, event: SyntheticEvent) {
    const listener = this.shared?.listeners?.[LISTENER_OF[event.type] ?? ""];
    if (typeof listener !== "function" || this.activeId !== null) return;
    const before = this.pickedId;
    this.pickedId = id;
    this.pointAt(id);
    listener(event);
    if (!(event.nativeEvent as { dndKit?: unknown }).dndKit && before !== id) {
      this.pickedId = before;
      this.pointAt(before);
    }
  }

  /** The held chip's copy in the row it is in now: where it stands for the targets. */
  registerCopy(id: string, node: HTMLElement | null, previous: HTMLElement | null) {
    if (node) this.copyNodes.set(id, node);
    else if (this.copyNodes.get(id) === previous) this.copyNodes.delete(id);
  }

  registerRow(category: string, node: HTMLElement | null, previous: HTMLElement | null) {
    if (node) this.rowNodes.set(category, node);
    else if (this.rowNodes.get(category) === previous) this.rowNodes.delete(category);
  }

  subscribeRows = (listener: () => void) => {
    this.rowListeners.add(listener);
    return () => this.rowListeners.delete(listener);
  };

  /** The row lit as the drop target: only when the row itself, not one of its chips, is closest. */
  litRow(): string | null {
    return this.activeId !== null && this.over?.startsWith(CATEGORY_ROW_PREFIX) ? this.over.slice(CATEGORY_ROW_PREFIX.length) : null;
  }

  setItems(items: readonly { id: string; category?: string }[]) {
    if (items === this.itemsSeen) return;
    this.itemsSeen = items;
    this.rowIds = new Map();
    this.rowOfId = new Map();
    for (const item of items) {
      const row = categoryGroupKey(item.category);
      this.rowOfId.set(item.id, row);
      const ids = this.rowIds.get(row);
      if (ids) ids.push(item.id);
      else this.rowIds.set(row, [item.id]);
    }
  }

  rowOf(id: string): string | undefined {
    return id.startsWith(CATEGORY_ROW_PREFIX) ? id.slice(CATEGORY_ROW_PREFIX.length) : this.rowOfId.get(id);
  }

  // Geometry.
  private scrollOffset() {
    let x = 0;
    let y = 0;
    for (const parent of this.scrollParents) {
      x += parent.scrollLeft;
      y += parent.scrollTop;
    }
    return { x, y };
  }

  /** Reads every chip and row where layout puts it (one layout, then reads only). */
  measure() {
    const scroll = this.scrollOffset();
    const boxes = new Map<string, Box>();
    const add = (id: string, rect: ClientRect) =>
      boxes.set(id, { left: rect.left + scroll.x, top: rect.top + scroll.y, width: rect.width, height: rect.height });
    // Only chips standing shifted have a transform to leave out; the held chip stands where its copy is.
    for (const [id, node] of this.chipNodes)
      if (!this.copyNodes.has(id))
        add(
          id,
          this.shifts.has(id) || this.sliding.has(id) ? getClientRect(node, { ignoreTransform: true }) : node.getBoundingClientRect(),
        );
    for (const [id, node] of this.copyNodes) add(id, node.getBoundingClientRect());
    for (const [category, node] of this.rowNodes) add(rowTarget(category), node.getBoundingClientRect());
    this.boxes = boxes;
  }

  /** Every target where it stands on the screen now. */
  private screenBoxes(): Map<string, Box> {
    const scroll = this.scrollOffset();
    const boxes = new Map<string, Box>();
    for (const [id, box] of this.boxes) boxes.set(id, { ...box, left: box.left - scroll.x, top: box.top - scroll.y });
    return boxes;
  }

  /** Closest centre over the measured targets; dnd-kit itself is told of none. */
  collide: CollisionDetection = ({ collisionRect }) => {
    const cx = collisionRect.left + collisionRect.width / 2;
    const cy = collisionRect.top + collisionRect.height / 2;
    const scroll = this.scrollOffset();
    let best: string | null = null;
    let bestDistance = Infinity;
    for (const [id, box] of this.boxes) {
      const dx = box.left - scroll.x + box.width / 2 - cx;
      const dy = box.top - scroll.y + box.height / 2 - cy;
      const distance = dx * dx + dy * dy;
      if (distance < bestDistance) {
        bestDistance = distance;
        best = id;
      }
    }
    this.closest = best;
    return NO_COLLISIONS;
  };

  /** Where chips stand on the screen now, transforms included: the start of their slide. */
  capture(rows: Iterable<string | undefined>): Map<string, Box> {
    const seen = new Map<string, Box>();
    for (const row of rows) {
      for (const id of (row !== undefined && this.rowIds.get(row)) || []) {
        const node = id === this.activeId ? undefined : this.chipNodes.get(id);
        if (node) seen.set(id, node.getBoundingClientRect());
      }
    }
    for (const id of [...this.shifts.keys(), ...this.sliding.keys()]) {
      const node = this.chipNodes.get(id);
      if (node && !seen.has(id)) seen.set(id, node.getBoundingClientRect());
    }
    return seen;
  }

  // Shifts.
  private setShift(id: string, shift: ChipShift | undefined) {
    const current = this.shifts.get(id);
    if (current === shift || (current && shift && current.x === shift.x && current.y === shift.y)) return;
    if (shift) this.shifts.set(id, shift);
    else this.shifts.delete(id);
    const node = this.chipNodes.get(id);
    if (node) paintShift(node, shift);
  }

  /** The room the held chip makes in its own row: the chips between it and its target shift over. */
  private wantedShifts(): Map<string, ChipShift> {
    const wanted = new Map<string, ChipShift>();
    const { activeId, over } = this;
    if (activeId === null || over === null || over === activeId) return wanted;
    const row = this.rowOfId.get(activeId);
    if (row === undefined || this.rowOfId.get(over) !== row) return wanted;
    const ids = this.rowIds.get(row) ?? [];
    const rects = ids.map((id) => this.boxes.get(id));
    if (rects.some((rect) => !rect)) return wanted;
    const clientRects = (rects as Box[]).map((box) => ({ ...box, right: box.left + box.width, bottom: box.top + box.height }));
    const activeIndex = ids.indexOf(activeId);
    const overIndex = ids.indexOf(over);
    ids.forEach((id, index) => {
      if (id === activeId) return;
      const moved = rectSortingStrategy({ rects: clientRects, activeNodeRect: null, activeIndex, overIndex, index });
      if (moved && (moved.x || moved.y)) wanted.set(id, { x: Math.round(moved.x), y: Math.round(moved.y) });
    });
    return wanted;
  }

  /** Every chip to where it should stand now; chips that leave a shift slide back to their place. */
  applyShifts() {
    const wanted = this.wantedShifts();
    for (const id of [...this.shifts.keys()]) if (!wanted.has(id)) this.setShift(id, { x: 0, y: 0 });
    for (const [id, shift] of wanted) if (!this.sliding.has(id)) this.setShift(id, shift);
  }

  /**
   * Once a change of the items is laid out: each chip seen before stands where it was and slides
   * to its place. The slide is stepped here, a plain transform per frame: as transitions, a few
   * dozen chips animating at once each became a layer of their own and cost more than the frame.
   */
  slideFrom(before: Map<string, Box>) {
    const scroll = this.scrollOffset();
    // A slide still running starts again from where its chip stands now (it was seen before).
    for (const id of this.sliding.keys()) {
      const node = this.chipNodes.get(id);
      if (node) node.style.transform = "";
    }
    this.sliding.clear();
    for (const [id, was] of before) {
      const box = this.boxes.get(id);
      const node = this.chipNodes.get(id);
      if (!node) continue;
      const now =
        this.activeId !== null && box
          ? { left: box.left - scroll.x, top: box.top - scroll.y }
          : getClientRect(node, { ignoreTransform: true });
      const x = Math.round(was.left - now.left);
      const y = Math.round(was.top - now.top);
      if (!x && !y) continue;
      this.shifts.delete(id);
      this.sliding.set(id, { x, y });
    }
    cancelAnimationFrame(this.slideFrame);
    this.slideStart = performance.now();
    this.stepSlides(this.slideStart);
    this.applyShifts();
  }

  private stepSlides = (now: number) => {
    const t = Math.min(1, (now - this.slideStart) / SLIDE_MS);
    const left = 1 - ease(t);
    for (const [id, { x, y }] of this.sliding) {
      const node = this.chipNodes.get(id);
      if (!node) continue;
      node.style.transition = "";
      node.style.transform = t < 1 ? `translate(${x * left}px, ${y * left}px)` : "";
    }
    if (t < 1) {
      this.slideFrame = requestAnimationFrame(this.stepSlides);
      return;
    }
    this.sliding.clear();
    this.applyShifts();
    if (this.activeId === null) this.settleLater();
  };

  /** After a drop: every chip slides home, then the shifts are dropped. */
  settle() {
    this.applyShifts();
    this.settleLater();
  }

  private settleLater() {
    clearTimeout(this.settleTimer);
    this.settleTimer = setTimeout(() => {
      if (this.activeId !== null) return;
      for (const id of [...this.shifts.keys()]) this.setShift(id, undefined);
    }, SETTLE_MS);
  }

  begin(activeId: string, item: unknown) {
    clearTimeout(this.settleTimer);
    this.activeId = activeId;
    this.over = activeId;
    this.closest = null;
    const first = this.chipNodes.values().next().value ?? this.rowNodes.values().next().value;
    this.scrollParents = first ? getScrollableAncestors(first) : [];
    this.measure();
    const row = this.rowOfId.get(activeId);
    const box = this.boxes.get(activeId);
    if (row !== undefined && box) {
      const index = (this.rowIds.get(row) ?? []).indexOf(activeId);
      this.held = { id: activeId, item, row, index, width: box.width, height: box.height };
    }
    for (const listener of this.rowListeners) listener();
  }

  /** The new target, if the last check found a different one. */
  follow(): string | null | undefined {
    if (this.closest === null || this.closest === this.over) return undefined;
    const wasLit = this.litRow();
    this.over = this.closest;
    if (this.litRow() !== wasLit) for (const listener of this.rowListeners) listener();
    return this.over;
  }

  end() {
    const wasLit = this.litRow();
    const wasActive = this.activeId;
    this.activeId = null;
    this.held = null;
    this.over = null;
    this.closest = null;
    if (wasLit !== null || wasActive !== null) for (const listener of this.rowListeners) listener();
  }

  dispose() {
    clearTimeout(this.settleTimer);
    cancelAnimationFrame(this.slideFrame);
  }

  /**
   * Arrow keys move the held chip onto the closest target that way (closest corners), as the
   * sortable keyboard does: within its row it lines up with the chip's far edge when moving on.
   */
  keyboardCoordinates: KeyboardCoordinateGetter = (event, { context: { active, collisionRect } }) => {
    const directions: string[] = [KeyboardCode.Down, KeyboardCode.Right, KeyboardCode.Up, KeyboardCode.Left];
    if (!directions.includes(event.code)) return undefined;
    event.preventDefault();
    if (!active || !collisionRect) return undefined;
    const boxes = this.screenBoxes();
    const rects = new Map<UniqueIdentifier, ClientRect>();
    const candidates: DroppableContainer[] = [];
    for (const [id, box] of boxes) {
      const ahead =
        event.code === KeyboardCode.Down
          ? collisionRect.top < box.top
          : event.code === KeyboardCode.Up
            ? collisionRect.top > box.top
            : event.code === KeyboardCode.Left
              ? collisionRect.left > box.left
              : collisionRect.left < box.left;
      if (!ahead) continue;
      rects.set(id, { ...box, right: box.left + box.width, bottom: box.top + box.height });
      candidates.push({ id } as DroppableContainer);
    }
    const collisions = closestCorners({
      active,
      collisionRect,
      droppableRects: rects,
      droppableContainers: candidates,
      pointerCoordinates: null,
    });
    let closest = collisions[0]?.id;
    if (closest === this.over && collisions.length > 1) closest = collisions[1].id;
    const target = closest === undefined ? undefined : rects.get(closest);
    if (closest === undefined || !target) return undefined;
    const id = String(closest);
    const activeId = this.activeId ?? "";
    const row = this.rowOfId.get(activeId);
    const ids = row === undefined ? [] : (this.rowIds.get(row) ?? []);
    const after = this.rowOfId.get(id) === row && ids.indexOf(id) > ids.indexOf(activeId);
    const offset = after ? { x: collisionRect.width - target.width, y: collisionRect.height - target.height } : { x: 0, y: 0 };
    return offset.x && offset.y ? { x: target.left, y: target.top } : { x: target.left - offset.x, y: target.top - offset.y };
  };
}

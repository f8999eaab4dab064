import {
  defaultAnnouncements,
  DndContext,
  DragOverlay,
  KeyboardSensor,
  PointerSensor,
  useSensor,
  useSensors,
  type Announcements,
  type DragStartEvent,
} from "@dnd-kit/core";
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { categoryGroupKey, dropTargetCategory, moveItemToCategory } from "../../logic/promptTemplateLogic";
import { RowDragStore } from "./rowDrag";
import { CategoryDragHandlers, DragItem, RowDragContext } from "./rowDragContexts";
import { SharedChipDraggable } from "../chips/SharedChipDraggable";
import "../basket.css";

/** A cross-row move while dragging happens at most this often. */
export const CROSS_ROW_MOVE_INTERVAL_MS = 150;

/**
 * The shared drag rules: a pointer sensor after 4 px, the keyboard sensor, closest centre; while
 * held, a chip over another category's target moves there at most every 150 ms and once per pair.
 */
export function CategoryDragArea<T extends DragItem>({
  items,
  onLiveChange,
  onDrop,
  onCancel,
  renderOverlay,
  children,
}: CategoryDragHandlers<T> & { renderOverlay: (item: T) => ReactNode; children: ReactNode }) {
  const [store] = useState(() => new RowDragStore());
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 4 } }),
    useSensor(KeyboardSensor, { coordinateGetter: store.keyboardCoordinates }),
  );
  const latest = useRef(items);
  latest.current = items;
  store.setItems(items);
  const drag = useRef<{ start: T[]; moved: boolean; lastMove: number; pairs: Set<string> } | null>(null);
  const [activeId, setActiveId] = useState<string | null>(null);

  useEffect(() => () => store.dispose(), [store]);
  // A change of the items drawn: measure again while held, and slide the chips seen before.
  useLayoutEffect(() => {
    const before = store.pendingSlide;
    store.pendingSlide = null;
    if (store.activeId !== null) store.measure();
    if (before) store.slideFrom(before);
  }, [items, store]);

  const groupOf = (id: string) => categoryGroupKey(latest.current.find((item) => item.id === id)?.category);

  // Keeps the chips' start position for their slide when a change of the items comes; none came
  // (nothing changed): they slide home from where they are.
  const expectChange = (rows: (string | undefined)[], change: () => void) => {
    const before = store.capture(rows);
    const itemsBefore = latest.current;
    store.pendingSlide = before;
    change();
    requestAnimationFrame(() => {
      if (store.pendingSlide === before && latest.current === itemsBefore) {
        store.pendingSlide = null;
        store.settle();
      }
    });
  };

  // dnd-kit knows only the shared draggable: the chip is the one picked up.
  const onDragStart = () => {
    const id = store.pickedId;
    if (id === null) return;
    drag.current = { start: [...latest.current], moved: false, lastMove: 0, pairs: new Set() };
    store.begin(
      id,
      latest.current.find((item) => item.id === id),
    );
    setActiveId(id);
  };

  const onDragMove = () => {
    const state = drag.current;
    const overId = store.follow();
    const activeKey = store.activeId;
    if (!state || overId === undefined || activeKey === null) return;
    if (overId === null || overId === activeKey) {
      store.applyShifts();
      return;
    }
    const target = dropTargetCategory(overId, latest.current as never);
    const pair = `${activeKey}\u0000${overId}`;
    const now = performance.now();
    if (target === null || target === groupOf(activeKey) || state.pairs.has(pair) || now - state.lastMove < CROSS_ROW_MOVE_INTERVAL_MS) {
      store.applyShifts();
      return;
    }
    state.pairs.add(pair);
    state.lastMove = now;
    state.moved = true;
    const next = moveItemToCategory(latest.current, activeKey, overId, target);
    expectChange([store.rowOf(activeKey), target], () => {
      latest.current = next;
      store.setItems(next);
      onLiveChange(next);
    });
  };

  const onDragEnd = () => {
    const state = drag.current;
    const overId = store.closest ?? store.over;
    const id = store.activeId;
    drag.current = null;
    setActiveId(null);
    if (id === null) return store.end();
    const rows = [store.rowOf(id), overId === null ? undefined : store.rowOf(overId)];
    store.end();
    if (!state) return store.settle();
    const items = latest.current as T[];
    let result: [T[], [number, number] | null] | null = null;
    if (overId === null || overId === id) {
      if (state.moved) result = [[...items], null];
    } else {
      const target = dropTargetCategory(overId, items as never);
      if (target !== null && target !== groupOf(id)) result = [moveItemToCategory(items, id, overId, target), null];
      else {
        const from = items.findIndex((item) => item.id === id);
        const to = items.findIndex((item) => item.id === overId);
        if (to >= 0 && from !== to) {
          const next = [...items];
          const [moved] = next.splice(from, 1);
          next.splice(to, 0, moved);
          result = [next, [from, to]];
        } else if (state.moved) result = [[...items], null];
      }
    }
    if (result) {
      const [next, reorder] = result;
      expectChange(rows, () => onDrop(next, reorder));
    } else store.settle();
  };

  const onDragCancel = () => {
    const state = drag.current;
    drag.current = null;
    setActiveId(null);
    const rows = store.activeId === null ? [] : [store.rowOf(store.activeId)];
    store.end();
    if (state) expectChange([...rows, ...state.start.map((item) => categoryGroupKey(item.category))], () => onCancel(state.start));
    else store.settle();
  };

  const announcements = useMemo(() => chipAnnouncements(store), [store]);
  const active = activeId === null ? undefined : items.find((item) => item.id === activeId);
  return (
    <RowDragContext.Provider value={store}>
      <DndContext
        sensors={sensors}
        collisionDetection={store.collide}
        onDragStart={onDragStart}
        onDragMove={onDragMove}
        onDragEnd={onDragEnd}
        onDragCancel={onDragCancel}
        accessibility={{ announcements }}
      >
        <SharedChipDraggable store={store}>{children}</SharedChipDraggable>
        {/* On the body: the rows' containment (and a floating dock's offset) would move and clip a fixed copy. */}
        {createPortal(
          <DragOverlay zIndex={4000}>{active ? <div className="drag-overlay-chip">{renderOverlay(active)}</div> : null}</DragOverlay>,
          document.body,
        )}
      </DndContext>
    </RowDragContext.Provider>
  );
}

// dnd-kit's own announcements, about the chip the shared draggable stands for.
function chipAnnouncements(store: RowDragStore): Announcements {
  const asChip = <E extends { active: DragStartEvent["active"] }>(event: E): E => ({
    ...event,
    active: { ...event.active, id: store.pickedId ?? event.active.id },
  });
  return {
    onDragStart: (event) => defaultAnnouncements.onDragStart(asChip(event)),
    onDragOver: (event) => defaultAnnouncements.onDragOver(asChip(event)),
    onDragEnd: (event) => defaultAnnouncements.onDragEnd(asChip(event)),
    onDragCancel: (event) => defaultAnnouncements.onDragCancel(asChip(event)),
  };
}

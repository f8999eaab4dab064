// Display pieces and the category-row dragging that the prompt dock and the template editor share.
import {
  DndContext,
  DragOverlay,
  getScrollableAncestors,
  KeyboardSensor,
  PointerSensor,
  useDroppable,
  useSensor,
  useSensors,
  type CollisionDetection,
  type DragEndEvent,
  type DragOverEvent,
  type DragStartEvent,
} from "@dnd-kit/core";
import { SortableContext, rectSortingStrategy, sortableKeyboardCoordinates, useSortable } from "@dnd-kit/sortable";
import { memo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { categoryTagColors } from "../../library/categories";
import { CustomSelect } from "../../shell/primitives";
import {
  CATEGORY_ROW_PREFIX,
  categoryGroupKey,
  dropTargetCategory,
  moveItemToCategory,
  splitVariableSegments,
  type DisplayTag,
  type WordJoiner,
} from "../logic/promptTemplateLogic";
import "./basket.css";

/** A cross-row move while dragging happens at most this often. */
export const CROSS_ROW_MOVE_INTERVAL_MS = 150;

const currentTheme = (): "light" | "dark" => (document.documentElement.getAttribute("data-theme") === "dark" ? "dark" : "light");

/** Chip colours: the slot set with a dashed border, or the category's tag colours. */
export function chipStyle(category: string | null | undefined, slot: boolean): CSSProperties {
  if (slot) return { background: "var(--slot-bg)", color: "var(--slot-fg)", border: "1px dashed var(--slot-border)" };
  const colours = categoryTagColors(category, currentTheme());
  return { background: colours.background, color: colours.color, border: `1px solid ${colours.border}` };
}

export function CategoryDot({ category }: { category: string | null | undefined }) {
  return <span className="category-dot" style={{ background: categoryTagColors(category, currentTheme()).color }} />;
}

export function VariableText({ text, variant = "badge" }: { text: string; variant?: "badge" | "text" }) {
  return (
    <>
      {splitVariableSegments(text).map((segment, index) =>
        segment.isVariable ? (
          <span key={index} className={variant === "badge" ? "variable-badge" : "variable-text"}>{`{${segment.text}}`}</span>
        ) : (
          <span key={index}>{segment.text}</span>
        ),
      )}
    </>
  );
}

const JOINER_OPTIONS = [
  { value: "space", label: "Comma" },
  { value: "underscore", label: "_ Underscore" },
  { value: "hyphen", label: "- Hyphen" },
];

export function WordJoinerSelect({
  value,
  onChange,
  disabled,
}: {
  value: WordJoiner;
  onChange: (joiner: WordJoiner) => void;
  disabled?: boolean;
}) {
  return (
    <span title="Word joiner — what goes between the words of one tag" className="word-joiner-select">
      <CustomSelect
        value={value}
        onChange={(next) => onChange(next as WordJoiner)}
        options={JOINER_OPTIONS}
        disabled={disabled}
        variant="minimal"
        aria-label="Word joiner"
      />
    </span>
  );
}

export const PromptOutputList = memo(function PromptOutputList({
  tags,
  showTranslation,
  emptyMessage,
  variableVariant,
}: {
  tags: readonly DisplayTag[];
  showTranslation: boolean;
  emptyMessage: string;
  variableVariant: "badge" | "text";
}) {
  if (tags.length === 0) return <p className="prompt-output-empty">{emptyMessage}</p>;
  return (
    <div className="prompt-output-list" data-testid="prompt-output">
      {tags.map((tag, index) => (
        <OutputEntry
          key={index}
          text={tag.text}
          translation={showTranslation ? tag.translation?.trim() || null : null}
          isVariable={tag.isVariable}
          isFilled={tag.isFilled}
          last={index === tags.length - 1}
          variableVariant={variableVariant}
        />
      ))}
    </div>
  );
});

// One entry, redrawn only when its own text changes, so typing a value redraws one entry.
const OutputEntry = memo(function OutputEntry({
  text,
  translation,
  isVariable,
  isFilled,
  last,
  variableVariant,
}: DisplayTag & { last: boolean; variableVariant: "badge" | "text" }) {
  return (
    <span className="prompt-output-entry">
      <span>
        {isFilled ? (
          <span className="prompt-output-filled">{text}</span>
        ) : isVariable ? (
          <span className="variable-badge">{text}</span>
        ) : (
          <VariableText text={text} variant={variableVariant} />
        )}
        {!last && ","}
      </span>
      {translation && <span className="prompt-output-translation">{translation}</span>}
    </span>
  );
});

// Closest centre, as dnd-kit's, without its cost: each measured rectangle re-reads the scroll
// offsets of all its scroll parents on every read, for each of ~300 targets on every pointer move.
// Here a rectangle's centre is read once and kept apart from the scroll (what its reads add),
// and each scroll parent is read once per pointer move.
const scrollParentsOf = new WeakMap<Element, Element[]>();
const unscrolledCentres = new WeakMap<object, { x: number; y: number }>();

const closestCentre: CollisionDetection = ({ collisionRect, droppableRects, droppableContainers }) => {
  const centre = { x: collisionRect.left + collisionRect.width * 0.5, y: collisionRect.top + collisionRect.height * 0.5 };
  const scrolls = new Map<Element, { x: number; y: number }>();
  const scrollOf = (element: Element) => {
    let scroll = scrolls.get(element);
    if (!scroll) {
      scroll = { x: element.scrollLeft, y: element.scrollTop };
      scrolls.set(element, scroll);
    }
    return scroll;
  };
  const collisions = [];
  for (const container of droppableContainers) {
    const rect = droppableRects.get(container.id);
    if (!rect) continue;
    const node = container.node.current;
    let parents = node ? scrollParentsOf.get(node) : undefined;
    if (node && !parents) {
      parents = getScrollableAncestors(node);
      scrollParentsOf.set(node, parents);
    }
    let x = 0;
    let y = 0;
    for (const parent of parents ?? []) {
      const scroll = scrollOf(parent);
      x += scroll.x;
      y += scroll.y;
    }
    let unscrolled = unscrolledCentres.get(rect);
    if (!unscrolled) {
      unscrolled = { x: rect.left + rect.width * 0.5 + x, y: rect.top + rect.height * 0.5 + y };
      unscrolledCentres.set(rect, unscrolled);
    }
    const dx = unscrolled.x - x - centre.x;
    const dy = unscrolled.y - y - centre.y;
    const value = Math.sqrt(dx * dx + dy * dy);
    collisions.push({ id: container.id, data: { droppableContainer: container, value } });
  }
  return collisions.sort((a, b) => a.data.value - b.data.value);
};

interface DragItem {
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
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 4 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const latest = useRef(items);
  latest.current = items;
  const drag = useRef<{ start: T[]; moved: boolean; lastMove: number; pairs: Set<string> } | null>(null);
  const [activeId, setActiveId] = useState<string | null>(null);

  const groupOf = (id: string) => categoryGroupKey(latest.current.find((item) => item.id === id)?.category);

  const onDragStart = ({ active }: DragStartEvent) => {
    drag.current = { start: [...latest.current], moved: false, lastMove: 0, pairs: new Set() };
    setActiveId(String(active.id));
  };

  const onDragOver = ({ active, over }: DragOverEvent) => {
    const state = drag.current;
    if (!state || !over || over.id === active.id) return;
    const target = dropTargetCategory(String(over.id), latest.current as never);
    const pair = `${active.id}\u0000${over.id}`;
    const now = performance.now();
    if (target === null || target === groupOf(String(active.id)) || state.pairs.has(pair)) return;
    if (now - state.lastMove < CROSS_ROW_MOVE_INTERVAL_MS) return;
    state.pairs.add(pair);
    state.lastMove = now;
    state.moved = true;
    const next = moveItemToCategory(latest.current, String(active.id), String(over.id), target);
    latest.current = next;
    onLiveChange(next);
  };

  const onDragEnd = ({ active, over }: DragEndEvent) => {
    const state = drag.current;
    drag.current = null;
    setActiveId(null);
    if (!state) return;
    const items = latest.current as T[];
    const id = String(active.id);
    if (!over || over.id === active.id) {
      if (state.moved) onDrop([...items], null);
      return;
    }
    const target = dropTargetCategory(String(over.id), items as never);
    if (target !== null && target !== groupOf(id)) {
      onDrop(moveItemToCategory(items, id, String(over.id), target), null);
      return;
    }
    const from = items.findIndex((item) => item.id === id);
    const to = items.findIndex((item) => item.id === over.id);
    if (to >= 0 && from !== to) {
      const next = [...items];
      const [moved] = next.splice(from, 1);
      next.splice(to, 0, moved);
      onDrop(next, [from, to]);
    } else if (state.moved) onDrop([...items], null);
  };

  const onDragCancel = () => {
    const state = drag.current;
    drag.current = null;
    setActiveId(null);
    if (state) onCancel(state.start);
  };

  const active = activeId === null ? undefined : items.find((item) => item.id === activeId);
  return (
    <DndContext
      sensors={sensors}
      collisionDetection={closestCentre}
      onDragStart={onDragStart}
      onDragOver={onDragOver}
      onDragEnd={onDragEnd}
      onDragCancel={onDragCancel}
    >
      {children}
      {/* On the body: the rows' containment (and a floating dock's offset) would move and clip a fixed copy. */}
      {createPortal(
        <DragOverlay zIndex={4000}>{active ? <div className="drag-overlay-chip">{renderOverlay(active)}</div> : null}</DragOverlay>,
        document.body,
      )}
    </DndContext>
  );
}

/** One category row: a drop target with its chips sortable as wrapping rectangles. */
export function CategoryRowDrop({
  category,
  ids,
  children,
  className,
}: {
  category: string;
  ids: string[];
  children: ReactNode;
  className?: string;
}) {
  const { setNodeRef, isOver } = useDroppable({ id: CATEGORY_ROW_PREFIX + category });
  return (
    <SortableContext items={useStableIds(ids)} strategy={rectSortingStrategy}>
      <div ref={setNodeRef} className={className} data-over={isOver || undefined} data-category-row={category}>
        {children}
      </div>
    </SortableContext>
  );
}

// A row whose ids did not change keeps the same array: sortable compares it by identity, and a
// new one would re-measure and restyle every chip of every row on each cross-row move.
function useStableIds(ids: string[]): string[] {
  const kept = useRef(ids);
  if (kept.current !== ids && (kept.current.length !== ids.length || kept.current.some((id, index) => id !== ids[index])))
    kept.current = ids;
  return kept.current;
}

/**
 * A sortable chip: its box and drag handle. The box redraws on every drag frame (each sortable
 * follows the drag), so what it holds comes in as children, made by a memoised owner, and is left alone.
 */
export function SortableChip({
  id,
  className,
  testId,
  style,
  handleLabel,
  handleTitle,
  children,
}: {
  id: string;
  className: string;
  testId: string;
  style: CSSProperties;
  handleLabel: string;
  handleTitle?: string;
  children: ReactNode;
}) {
  const { attributes, listeners, setNodeRef, transform, transition, isDragging } = useSortable({ id });
  return (
    <span
      ref={setNodeRef}
      className={className}
      data-testid={testId}
      style={{
        ...style,
        transform: transform ? `translate3d(${Math.round(transform.x)}px, ${Math.round(transform.y)}px, 0)` : undefined,
        transition,
        visibility: isDragging ? "hidden" : undefined,
      }}
    >
      <button type="button" className="chip-handle" aria-label={handleLabel} title={handleTitle} {...attributes} {...listeners}>
        ⠿
      </button>
      {children}
    </span>
  );
}

// Display pieces and the category-row dragging that the prompt dock and the template editor share.
import {
  defaultAnnouncements,
  DndContext,
  DragOverlay,
  KeyboardSensor,
  PointerSensor,
  useDraggable,
  useSensor,
  useSensors,
  type Announcements,
  type DragStartEvent,
} from "@dnd-kit/core";
import {
  createContext,
  memo,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type CSSProperties,
  type HTMLAttributes,
  type ReactNode,
  type SyntheticEvent,
} from "react";
import { createPortal } from "react-dom";
import { categoryShortLabel, categoryTagColors, formatCategoryLabel, useCategoryLabel } from "../../library/categories";
import { useT } from "../../i18n";
import { CustomSelect } from "../../shell";
import {
  OTHER_CATEGORY,
  categoryGroupKey,
  dropTargetCategory,
  moveItemToCategory,
  splitVariableSegments,
  type DisplayTag,
  type WordJoiner,
} from "../logic/promptTemplateLogic";
import "./basket.css";
import { RowDragStore } from "./rowDrag";

/** A cross-row move while dragging happens at most this often. */
export const CROSS_ROW_MOVE_INTERVAL_MS = 150;

const currentTheme = (): "light" | "dark" => (document.documentElement.getAttribute("data-theme") === "dark" ? "dark" : "light");

/** Chip colours: the slot set with a dashed border, or the category's tag colours. */
export function chipStyle(category: string | null | undefined, slot: boolean): CSSProperties {
  if (slot) return { background: "var(--slot-bg)", color: "var(--slot-fg)", border: "1px dashed var(--slot-border)" };
  const colours = categoryTagColors(category, currentTheme());
  return { background: colours.background, color: colours.color, border: `1px solid ${colours.border}` };
}

/**
 * A category row's names: the short English label it shows, and the full label (English · the
 * interface language's) for its tooltips. The OTHER row holds the tags without category.
 */
export function useCategoryRowLabels(): { full: (group: string) => string; short: (group: string) => string } {
  const label = useCategoryLabel();
  const category = (group: string) => (group === OTHER_CATEGORY ? null : group);
  return { full: (group) => formatCategoryLabel(label(category(group))), short: (group) => categoryShortLabel(category(group)) };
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
  { value: "space", text: "comma" },
  { value: "underscore", text: "underscore" },
  { value: "hyphen", text: "hyphen" },
] as const;

export function WordJoinerSelect({
  value,
  onChange,
  disabled,
}: {
  value: WordJoiner;
  onChange: (joiner: WordJoiner) => void;
  disabled?: boolean;
}) {
  const texts = useT().basket.joiner;
  return (
    <span title={texts.title} className="word-joiner-select">
      <CustomSelect
        value={value}
        onChange={(next) => onChange(next as WordJoiner)}
        options={JOINER_OPTIONS.map((option) => ({ value: option.value, label: texts[option.text] }))}
        disabled={disabled}
        variant="minimal"
        aria-label={texts.label}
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

const RowDragContext = createContext<RowDragStore | null>(null);

function useRowDragStore(): RowDragStore {
  const store = useContext(RowDragContext);
  if (!store) throw new Error("category rows are dragged inside CategoryDragArea");
  return store;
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

/** The shared draggable's id: no chip's. */
const SHARED_DRAGGABLE_ID = "\u0000chip";
const SORTABLE_ATTRIBUTES = { roleDescription: "sortable" };
type HandleAttributes = Omit<HTMLAttributes<HTMLElement>, "aria-pressed">;
const HandleAttributesContext = createContext<HandleAttributes>({});

/**
 * The one draggable for all chips, pointed at a chip when its handle is pressed; dnd-kit's
 * changes of the active item redraw this alone, not every chip. The handles get its attributes
 * but for aria-pressed, which each handle sets while its own chip is held.
 */
function SharedChipDraggable({ store, children }: { store: RowDragStore; children: ReactNode }) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef } = useDraggable({
    id: SHARED_DRAGGABLE_ID,
    attributes: SORTABLE_ATTRIBUTES,
  });
  useLayoutEffect(() => {
    store.shared = { listeners, setNode: setNodeRef, setHandle: setActivatorNodeRef };
  }, [store, listeners, setNodeRef, setActivatorNodeRef]);
  const {
    role,
    tabIndex,
    "aria-disabled": disabled,
    "aria-roledescription": roleDescription,
    "aria-describedby": describedBy,
  } = attributes;
  const handle = useMemo(
    () => ({ role, tabIndex, "aria-disabled": disabled, "aria-roledescription": roleDescription, "aria-describedby": describedBy }),
    [role, tabIndex, disabled, roleDescription, describedBy],
  );
  return <HandleAttributesContext.Provider value={handle}>{children}</HandleAttributesContext.Provider>;
}

// A ref callback that tells the store which node a chip or row has.
function useRegisteredRef(register: (node: HTMLElement | null, previous: HTMLElement | null) => void) {
  const previous = useRef<HTMLElement | null>(null);
  return useCallback(
    (node: HTMLElement | null) => {
      register(node, previous.current);
      previous.current = node;
    },
    [register],
  );
}

type ChipRole = "chip" | "copy" | "held";
const ChipRoleContext = createContext<ChipRole>("chip");

/**
 * One category row: a drop target for its chips, lit while the row itself is the closest target.
 * While a chip is held, the row it came from keeps it (hidden, out of the flow once it has left)
 * and the row it is in now shows a hidden copy in its place.
 */
export function CategoryRowDrop<T extends DragItem>({
  category,
  items,
  renderChip,
  className,
}: {
  category: string;
  items: readonly T[];
  renderChip: (item: T) => ReactNode;
  className?: string;
}) {
  const store = useRowDragStore();
  const lit = useSyncExternalStore(store.subscribeRows, () => store.litRow() === category);
  const held = useSyncExternalStore(store.subscribeRows, () => store.held);
  const ref = useRegisteredRef(useCallback((node, previous) => store.registerRow(category, node, previous), [store, category]));
  const chips: { item: T; role: ChipRole }[] = items.map((item) => ({ item, role: "chip" }));
  if (held) {
    const at = items.findIndex((item) => item.id === held.id);
    if (held.row !== category && at >= 0) chips[at].role = "copy";
    else if (held.row === category && at < 0) chips.splice(Math.min(held.index, chips.length), 0, { item: held.item as T, role: "held" });
  }
  return (
    <div ref={ref} className={className} data-over={lit || undefined} data-category-row={category}>
      {chips.map(({ item, role }) => (
        <ChipRoleContext.Provider key={item.id} value={role}>
          {renderChip(item)}
        </ChipRoleContext.Provider>
      ))}
    </div>
  );
}

interface SortableChipProps {
  id: string;
  className: string;
  testId: string;
  style: CSSProperties;
  handleLabel: string;
  handleTitle?: string;
  children: ReactNode;
}

/**
 * A sortable chip: its box and drag handle. The store shifts the box itself while a chip is held;
 * what it holds comes in as children, made by a memoised owner, and is left alone.
 */
export function SortableChip(props: SortableChipProps) {
  const role = useContext(ChipRoleContext);
  return role === "copy" ? <HeldChipCopy {...props} /> : <DraggableChip {...props} held={role === "held"} />;
}

function DraggableChip({ id, className, testId, style, handleLabel, handleTitle, children, held }: SortableChipProps & { held: boolean }) {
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

/** The held chip's hidden copy in the row it has moved to. */
function HeldChipCopy({ id, className, testId, style, handleLabel, handleTitle, children }: SortableChipProps) {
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

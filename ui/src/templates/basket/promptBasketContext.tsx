// The prompt basket: the working set of tags the user assembles into one prompt. Items and
// values live in memory only; the dock's placement and open flag are kept in local storage.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import {
  fillBasketCompile,
  mergeBasketItems,
  prepareBasketCompile,
  normalizeTagKey,
  type BasketItem,
  type LoadMode,
  variableValuesOf,
  type VariableValues,
  type WordJoiner,
} from "../logic/promptTemplateLogic";

export type DockMode = "floating" | "bottom" | "right";

export const DOCK_MODE_KEY = "promptDockMode";
export const DOCK_OPEN_KEY = "promptDockOpen";

export interface PromptBasket {
  items: readonly BasketItem[];
  variableValues: VariableValues;
  wordJoiner: WordJoiner;
  isOpen: boolean;
  dockMode: DockMode;
  compiledPrompt: string;
  toggleTag: (text: string, category?: string | null) => void;
  addTag: (text: string, category?: string | null) => string;
  setVariableValue: (name: string, value: string) => void;
  mergeVariableValues: (values: VariableValues) => void;
  renameTag: (id: string, text: string) => void;
  removeTag: (id: string) => void;
  replaceItems: (items: readonly BasketItem[]) => void;
  clearAll: () => void;
  canUndo: boolean;
  undo: () => void;
  reorderTags: (fromIndex: number, toIndex: number) => void;
  loadItems: (items: readonly BasketItem[], mode: LoadMode) => void;
  setWordJoiner: (joiner: WordJoiner) => void;
  setIsOpen: (open: boolean) => void;
  setDockMode: (mode: DockMode) => void;
  isTagInBasket: (text: string) => boolean;
}

/** Reads a local-storage value; a store that throws reads as missing. */
export function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // A full or refused store keeps the default next time; nothing to tell the user.
  }
}

export const readDockMode = (): DockMode => {
  const stored = readStored(DOCK_MODE_KEY);
  return stored === "floating" || stored === "bottom" ? stored : "right";
};

interface BasketState {
  items: readonly BasketItem[];
  values: VariableValues;
  undo: { items: readonly BasketItem[]; values: VariableValues } | null;
}

const EMPTY: BasketState = { items: [], values: variableValuesOf(), undo: null };

const newItem = (text: string, category?: string | null): BasketItem =>
  category ? { id: crypto.randomUUID(), text, category } : { id: crypto.randomUUID(), text };

/** The snapshot Clear and Load take: only a basket with items has something to restore. */
const snapshotOf = (state: BasketState) => (state.items.length > 0 ? { items: state.items, values: state.values } : null);

/** What a variable value changes: kept apart so a keystroke reaches only what shows values. */
export type BasketValues = Pick<PromptBasket, "variableValues" | "compiledPrompt">;
/** Everything else: the items, the flags and every operation. */
export type BasketItems = Omit<PromptBasket, keyof BasketValues>;

const BasketItemsContext = createContext<BasketItems | null>(null);
const BasketValuesContext = createContext<BasketValues | null>(null);

/** What tag chips need; apart from the rest so typing a variable value redraws no chip. */
export type BasketTagActions = Pick<PromptBasket, "toggleTag" | "isTagInBasket">;
const BasketTagActionsContext = createContext<BasketTagActions | null>(null);

export function PromptBasketProvider({ children }: { children?: ReactNode }) {
  const [state, setState] = useState<BasketState>(EMPTY);
  const [wordJoiner, setWordJoiner] = useState<WordJoiner>("space");
  const [isOpen, setOpenState] = useState(() => readStored(DOCK_OPEN_KEY) !== "false");
  const [dockMode, setDockModeState] = useState<DockMode>(readDockMode);

  // Every change but the joiner and the dock's own flags drops the undo snapshot.
  const change = useCallback((next: (state: BasketState) => Partial<BasketState>) => {
    setState((current) => ({ ...current, undo: null, ...next(current) }));
  }, []);

  const setIsOpen = useCallback((open: boolean) => {
    setOpenState(open);
    writeStored(DOCK_OPEN_KEY, open ? "true" : "false");
  }, []);

  const setDockMode = useCallback((mode: DockMode) => {
    setDockModeState(mode);
    writeStored(DOCK_MODE_KEY, mode);
  }, []);

  // The dock opens whenever the basket goes from empty to holding items.
  const previousCount = useRef(0);
  useEffect(() => {
    if (previousCount.current === 0 && state.items.length > 0) setIsOpen(true);
    previousCount.current = state.items.length;
  }, [state.items.length, setIsOpen]);

  const actions = useMemo(
    () => ({
      toggleTag: (text: string, category?: string | null) =>
        change(({ items }) => {
          const key = normalizeTagKey(text);
          const at = items.findIndex((item) => normalizeTagKey(item.text) === key);
          return { items: at >= 0 ? items.filter((_, index) => index !== at) : [...items, newItem(text, category)] };
        }),
      addTag: (text: string, category?: string | null) => {
        const item = newItem(text, category);
        change(({ items }) => ({ items: [...items, item] }));
        return item.id;
      },
      setVariableValue: (name: string, value: string) => change(({ values }) => ({ values: variableValuesOf(values, { [name]: value }) })),
      mergeVariableValues: (incoming: VariableValues) => change(({ values }) => ({ values: variableValuesOf(values, incoming) })),
      renameTag: (id: string, text: string) =>
        change(({ items }) => ({ items: items.map((item) => (item.id === id ? { ...item, text } : item)) })),
      removeTag: (id: string) => change(({ items }) => ({ items: items.filter((item) => item.id !== id) })),
      replaceItems: (items: readonly BasketItem[]) => change(() => ({ items: [...items] })),
      clearAll: () => setState((current) => ({ items: [], values: variableValuesOf(), undo: snapshotOf(current) })),
      undo: () => setState((current) => (current.undo ? { ...current.undo, undo: null } : current)),
      reorderTags: (fromIndex: number, toIndex: number) =>
        change(({ items }) => {
          if (fromIndex < 0 || fromIndex >= items.length || toIndex < 0 || toIndex >= items.length) return {};
          const next = [...items];
          const [moved] = next.splice(fromIndex, 1);
          next.splice(toIndex, 0, moved);
          return { items: next };
        }),
      loadItems: (incoming: readonly BasketItem[], mode: LoadMode) =>
        setState((current) => ({ ...current, items: mergeBasketItems(current.items, incoming, mode), undo: snapshotOf(current) })),
    }),
    [change],
  );

  // The text-only part of the compile follows the items and the joiner; a keystroke only fills slots.
  const compileParts = useMemo(() => prepareBasketCompile(state.items, wordJoiner), [state.items, wordJoiner]);
  const compiledPrompt = useMemo(() => fillBasketCompile(compileParts, state.values, wordJoiner), [compileParts, state.values, wordJoiner]);
  const keys = useMemo(() => new Set(state.items.map((item) => normalizeTagKey(item.text))), [state.items]);
  const isTagInBasket = useCallback((text: string) => keys.has(normalizeTagKey(text)), [keys]);

  const itemsValue = useMemo<BasketItems>(
    () => ({
      items: state.items,
      wordJoiner,
      isOpen,
      dockMode,
      ...actions,
      canUndo: state.undo !== null,
      setWordJoiner,
      setIsOpen,
      setDockMode,
      isTagInBasket,
    }),
    [state.items, state.undo, wordJoiner, isOpen, dockMode, actions, setIsOpen, setDockMode, isTagInBasket],
  );
  const valuesValue = useMemo<BasketValues>(() => ({ variableValues: state.values, compiledPrompt }), [state.values, compiledPrompt]);
  const tagActions = useMemo<BasketTagActions>(() => ({ toggleTag: actions.toggleTag, isTagInBasket }), [actions, isTagInBasket]);
  return (
    <BasketTagActionsContext.Provider value={tagActions}>
      <BasketItemsContext.Provider value={itemsValue}>
        <BasketValuesContext.Provider value={valuesValue}>{children}</BasketValuesContext.Provider>
      </BasketItemsContext.Provider>
    </BasketTagActionsContext.Provider>
  );
}

const OUTSIDE = "usePromptBasket must be used within a PromptBasketProvider";

/** The whole basket; a component that reads it redraws on every keystroke in a variable input. */
export function usePromptBasket(): PromptBasket {
  const items = useContext(BasketItemsContext);
  const values = useContext(BasketValuesContext);
  const basket = useMemo(() => (items && values ? { ...items, ...values } : null), [items, values]);
  if (!basket) throw new Error(OUTSIDE);
  return basket;
}

/** The basket without the variable values and the compiled prompt. */
export function useBasketItems(): BasketItems {
  const items = useContext(BasketItemsContext);
  if (!items) throw new Error(OUTSIDE);
  return items;
}

/** The variable values and the compiled prompt alone. */
export function useBasketValues(): BasketValues {
  const values = useContext(BasketValuesContext);
  if (!values) throw new Error(OUTSIDE);
  return values;
}

/** For chips that may render outside the provider (tests, isolated screens): null there. */
export const useOptionalPromptBasket = (): BasketTagActions | null => useContext(BasketTagActionsContext);

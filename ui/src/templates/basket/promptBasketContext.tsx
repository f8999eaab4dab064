// The prompt basket: the working set of tags the user assembles into one prompt. Items and
// values live in memory only; the dock's placement and open flag are kept in local storage.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import {
  compileBasket,
  mergeBasketItems,
  normalizeTagKey,
  type BasketItem,
  type LoadMode,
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

const EMPTY: BasketState = { items: [], values: {}, undo: null };

const newItem = (text: string, category?: string | null): BasketItem =>
  category ? { id: crypto.randomUUID(), text, category } : { id: crypto.randomUUID(), text };

/** The snapshot Clear and Load take: only a basket with items has something to restore. */
const snapshotOf = (state: BasketState) => (state.items.length > 0 ? { items: state.items, values: state.values } : null);

const PromptBasketContext = createContext<PromptBasket | null>(null);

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
      setVariableValue: (name: string, value: string) => change(({ values }) => ({ values: { ...values, [name]: value } })),
      mergeVariableValues: (incoming: VariableValues) => change(({ values }) => ({ values: { ...values, ...incoming } })),
      renameTag: (id: string, text: string) =>
        change(({ items }) => ({ items: items.map((item) => (item.id === id ? { ...item, text } : item)) })),
      removeTag: (id: string) => change(({ items }) => ({ items: items.filter((item) => item.id !== id) })),
      replaceItems: (items: readonly BasketItem[]) => change(() => ({ items: [...items] })),
      clearAll: () => setState((current) => ({ items: [], values: {}, undo: snapshotOf(current) })),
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

  const compiledPrompt = useMemo(() => compileBasket(state.items, state.values, wordJoiner), [state.items, state.values, wordJoiner]);
  const keys = useMemo(() => new Set(state.items.map((item) => normalizeTagKey(item.text))), [state.items]);
  const isTagInBasket = useCallback((text: string) => keys.has(normalizeTagKey(text)), [keys]);

  const value = useMemo<PromptBasket>(
    () => ({
      items: state.items,
      variableValues: state.values,
      wordJoiner,
      isOpen,
      dockMode,
      compiledPrompt,
      ...actions,
      canUndo: state.undo !== null,
      setWordJoiner,
      setIsOpen,
      setDockMode,
      isTagInBasket,
    }),
    [state, wordJoiner, isOpen, dockMode, compiledPrompt, actions, setIsOpen, setDockMode, isTagInBasket],
  );
  const tagActions = useMemo<BasketTagActions>(() => ({ toggleTag: actions.toggleTag, isTagInBasket }), [actions, isTagInBasket]);
  return (
    <BasketTagActionsContext.Provider value={tagActions}>
      <PromptBasketContext.Provider value={value}>{children}</PromptBasketContext.Provider>
    </BasketTagActionsContext.Provider>
  );
}

export function usePromptBasket(): PromptBasket {
  const value = useContext(PromptBasketContext);
  if (!value) throw new Error("usePromptBasket must be used within a PromptBasketProvider");
  return value;
}

/** For chips that may render outside the provider (tests, isolated screens): null there. */
export const useOptionalPromptBasket = (): BasketTagActions | null => useContext(BasketTagActionsContext);

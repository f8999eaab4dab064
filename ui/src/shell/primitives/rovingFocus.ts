// One Tab stop for a group of controls: the one last focused (else the first) takes Tab, and the
// arrows, Home and End move the focus among them, as a toolbar or a chip cloud does.
import { useState, type FocusEvent, type KeyboardEvent } from "react";

/** Where an arrow, Home or End takes the focus among `count` items. */
const MOVES: Record<string, (at: number, count: number) => number> = {
  ArrowRight: (at, count) => Math.min(at + 1, count - 1),
  ArrowDown: (at, count) => Math.min(at + 1, count - 1),
  ArrowLeft: (at) => Math.max(at - 1, 0),
  ArrowUp: (at) => Math.max(at - 1, 0),
  Home: () => 0,
  End: (_at, count) => count - 1,
};

export interface RovingFocus {
  /** 0 for the item that holds the group's Tab stop, -1 for the others. */
  tabIndexOf: (key: string) => number;
  /** Spread on the element that holds the items. */
  groupProps: {
    onFocus: (event: FocusEvent<HTMLElement>) => void;
    onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
  };
}

/**
 * `keys` are the items' keys in their order, each item an element under the group carrying its
 * key in the attribute `attribute`. Items that cannot take focus (disabled) are passed over.
 */
export function useRovingFocus(keys: readonly string[], attribute: string, focusable: (key: string) => boolean = () => true): RovingFocus {
  const [active, setActive] = useState<string | null>(null);
  const reachable = keys.filter(focusable);
  const stop = active !== null && reachable.includes(active) ? active : (reachable[0] ?? null);
  return {
    tabIndexOf: (key) => (key === stop ? 0 : -1),
    groupProps: {
      onFocus: (event) => {
        const key = event.target instanceof HTMLElement ? event.target.closest(`[${attribute}]`)?.getAttribute(attribute) : null;
        if (key != null) setActive(key);
      },
      onKeyDown: (event) => {
        const items = Array.from(event.currentTarget.querySelectorAll<HTMLElement>(`[${attribute}]`)).filter(
          (item) => !(item as HTMLButtonElement).disabled,
        );
        const at = items.findIndex((item) => item === document.activeElement);
        if (at < 0) return;
        const to = MOVES[event.key]?.(at, items.length);
        if (to === undefined) return;
        event.preventDefault();
        items[to]?.focus();
      },
    },
  };
}

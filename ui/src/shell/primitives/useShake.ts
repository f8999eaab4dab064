import { useCallback, useRef, useState, type RefObject } from "react";

export interface Shake<T extends HTMLElement> {
  ref: RefObject<T | null>;
  invalid: boolean;
  /** Marks the field invalid, focuses it and replays the shake. */
  trigger: () => void;
  clear: () => void;
}

/** Marks a refused field: the field carries data-invalid/aria-invalid while `invalid`. */
export function useShake<T extends HTMLElement = HTMLInputElement>(): Shake<T> {
  const ref = useRef<T | null>(null);
  const [invalid, setInvalid] = useState(false);

  const trigger = useCallback(() => {
    setInvalid(true);
    const element = ref.current;
    if (!element) return;
    element.focus();
    element.classList.remove("shake");
    // Reading the layout restarts the animation even when it played a moment ago.
    void element.offsetWidth;
    element.classList.add("shake");
  }, []);

  const clear = useCallback(() => setInvalid((current) => (current ? false : current)), []);

  return { ref, invalid, trigger, clear };
}

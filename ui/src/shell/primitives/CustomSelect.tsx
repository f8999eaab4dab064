import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { CheckMark, StrokedSvg } from "./icons";
import { VirtualScrollbar } from "./VirtualScrollbar";

export const SELECT_MENU_GAP = 4;
export const SELECT_MENU_MIN_HEIGHT = 120;
export const SELECT_MENU_MAX_HEIGHT = 360;
export const SELECT_MENU_BOTTOM_CLEARANCE = 8;
export const SELECT_MENU_MIN_MAX_WIDTH = 320;

export interface SelectOption {
  /** Unique within one select. */
  value: string;
  label: ReactNode;
  disabled?: boolean;
  /** Draw a separating line above this option. */
  dividerBefore?: boolean;
}

export interface CustomSelectProps {
  value: string;
  onChange: (value: string) => void;
  options: readonly SelectOption[];
  onOpen?: () => void;
  disabled?: boolean;
  fullWidth?: boolean;
  variant?: "default" | "minimal";
  /** Goes onto the trigger, so a screen can focus the select by id. */
  id?: string;
  /** Every change to a set value focuses the trigger and opens the menu. */
  openRequest?: unknown;
  "aria-label"?: string;
}

export interface MenuPlacement {
  top: number;
  left: number;
  minWidth: number;
  maxWidth: number;
  maxHeight: number;
}

/** The menu always opens below its trigger, even where less than the minimum height remains. */
export function selectMenuPlacement(trigger: DOMRect, windowHeight: number): MenuPlacement {
  const room = windowHeight - trigger.bottom - SELECT_MENU_GAP - SELECT_MENU_BOTTOM_CLEARANCE;
  return {
    top: trigger.bottom + SELECT_MENU_GAP,
    left: trigger.left,
    minWidth: trigger.width,
    maxWidth: Math.max(trigger.width, SELECT_MENU_MIN_MAX_WIDTH),
    maxHeight: Math.max(SELECT_MENU_MIN_HEIGHT, Math.min(SELECT_MENU_MAX_HEIGHT, room)),
  };
}

/** The next enabled option from `from` in direction `step`, wrapping; `from` when none is enabled. */
export function stepEnabledOption(options: readonly SelectOption[], from: number, step: 1 | -1): number {
  const count = options.length;
  let index = from < 0 ? (step > 0 ? -1 : count) : from;
  for (let turn = 0; turn < count; turn++) {
    index = (((index + step) % count) + count) % count;
    if (!options[index].disabled) return index;
  }
  return from;
}

function initialActiveOption(options: readonly SelectOption[], value: string): number {
  const current = options.findIndex((option) => option.value === value && !option.disabled);
  return current >= 0 ? current : options.findIndex((option) => !option.disabled);
}

/** Scrolls only the menu itself, so the page under a fixed menu never moves. */
function scrollOptionIntoView(menu: HTMLElement, option: HTMLElement): void {
  const top = option.offsetTop;
  const bottom = top + option.offsetHeight;
  if (top < menu.scrollTop) menu.scrollTop = top;
  else if (bottom > menu.scrollTop + menu.clientHeight) menu.scrollTop = bottom - menu.clientHeight;
}

function Chevron({ size, open }: { size: number; open: boolean }) {
  return (
    <StrokedSvg
      size={size}
      units={20}
      strokeWidth={1.5}
      style={{ transform: open ? "rotate(180deg)" : "none", transition: "transform 0.12s ease" }}
    >
      <polyline points="5,8 10,13 15,8" />
    </StrokedSvg>
  );
}

/** A dropdown whose menu floats above the page, driven by pointer and keyboard. */
export function CustomSelect({
  value,
  onChange,
  options,
  onOpen,
  disabled = false,
  fullWidth = false,
  variant = "default",
  id,
  openRequest,
  "aria-label": ariaLabel,
}: CustomSelectProps) {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const [placement, setPlacement] = useState<MenuPlacement | null>(null);
  const triggerRef = useRef<HTMLButtonElement | null>(null);
  const menuRef = useRef<HTMLDivElement | null>(null);
  const optionRefs = useRef<(HTMLButtonElement | null)[]>([]);
  // Set by opening and keyboard moves; pointer moves never scroll the list.
  const scrollActiveRef = useRef(false);

  const openMenu = useCallback(() => {
    const trigger = triggerRef.current;
    if (disabled || !trigger) return;
    setPlacement(selectMenuPlacement(trigger.getBoundingClientRect(), window.innerHeight));
    setActive(initialActiveOption(options, value));
    scrollActiveRef.current = true;
    setOpen(true);
    onOpen?.();
  }, [disabled, options, value, onOpen]);

  const closeMenu = useCallback((returnFocus: boolean) => {
    setOpen(false);
    if (returnFocus) triggerRef.current?.focus();
  }, []);

  const choose = useCallback(
    (index: number) => {
      const option = options[index];
      if (!option || option.disabled) return;
      onChange(option.value);
      closeMenu(true);
    },
    [options, onChange, closeMenu],
  );

  const latestOpenMenu = useRef(openMenu);
  latestOpenMenu.current = openMenu;
  const lastOpenRequest = useRef<unknown>(undefined);
  useEffect(() => {
    const changed = !Object.is(openRequest, lastOpenRequest.current);
    lastOpenRequest.current = openRequest;
    if (!changed || !openRequest || disabled) return;
    triggerRef.current?.focus({ preventScroll: true });
    latestOpenMenu.current();
  }, [openRequest, disabled]);

  useLayoutEffect(() => {
    if (!open || !scrollActiveRef.current) return;
    scrollActiveRef.current = false;
    const menu = menuRef.current;
    const option = optionRefs.current[active];
    if (menu && option) scrollOptionIntoView(menu, option);
  }, [open, active]);

  useEffect(() => {
    if (!open) return;
    const onKeyDown = (event: KeyboardEvent) => {
      switch (event.key) {
        case "Escape":
          event.preventDefault();
          closeMenu(true);
          break;
        case "ArrowDown":
        case "ArrowUp":
          event.preventDefault();
          scrollActiveRef.current = true;
          setActive((current) => stepEnabledOption(options, current, event.key === "ArrowDown" ? 1 : -1));
          break;
        case "Enter":
        case " ":
          event.preventDefault();
          choose(active);
          break;
      }
    };
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Element | null;
      if (!target || !(target instanceof Node)) return;
      if (triggerRef.current?.contains(target) || menuRef.current?.contains(target)) return;
      // The menu's own overlay scrollbar lives outside the menu, in the page body.
      if (target instanceof Element && target.closest(".virtual-scrollbar-track")) return;
      closeMenu(false);
    };
    const onScroll = (event: Event) => {
      const target = event.target;
      if (target instanceof Node && menuRef.current?.contains(target)) return;
      closeMenu(false);
    };
    // Capture phase: the menu sees Escape before a surrounding dialog does, and
    // marks it handled so the dialog stays open.
    document.addEventListener("keydown", onKeyDown, true);
    document.addEventListener("pointerdown", onPointerDown, true);
    window.addEventListener("scroll", onScroll, true);
    return () => {
      document.removeEventListener("keydown", onKeyDown, true);
      document.removeEventListener("pointerdown", onPointerDown, true);
      window.removeEventListener("scroll", onScroll, true);
    };
  }, [open, active, options, choose, closeMenu]);

  const selected = options.find((option) => option.value === value);
  const triggerStyle: CSSProperties | undefined = fullWidth ? { width: "100%" } : undefined;

  return (
    <>
      <button
        ref={triggerRef}
        type="button"
        id={id}
        className="custom-select-trigger"
        data-variant={variant}
        disabled={disabled}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={ariaLabel}
        style={triggerStyle}
        onClick={() => (open ? closeMenu(true) : openMenu())}
        onKeyDown={(event) => {
          if (open || (event.key !== "ArrowDown" && event.key !== "ArrowUp")) return;
          event.preventDefault();
          openMenu();
        }}
      >
        <span className="custom-select-trigger-label" title={typeof selected?.label === "string" ? selected.label : undefined}>
          {selected?.label ?? ""}
        </span>
        <Chevron size={variant === "minimal" ? 10 : 14} open={open} />
      </button>
      {open &&
        placement &&
        createPortal(
          <>
            <div ref={menuRef} role="listbox" className="custom-select-menu" style={{ position: "fixed", ...placement }}>
              {options.map((option, index) => {
                const isSelected = option.value === value;
                return (
                  <button
                    key={option.value}
                    ref={(element) => {
                      optionRefs.current[index] = element;
                    }}
                    type="button"
                    role="option"
                    aria-selected={isSelected}
                    disabled={option.disabled}
                    className="custom-select-option"
                    data-active={index === active ? "true" : "false"}
                    data-divider-before={option.dividerBefore ? "true" : undefined}
                    onPointerMove={() => {
                      if (!option.disabled && index !== active) setActive(index);
                    }}
                    onClick={() => choose(index)}
                  >
                    <span className="custom-select-option-label">{option.label}</span>
                    {isSelected && <CheckMark size={13} />}
                  </button>
                );
              })}
            </div>
            <VirtualScrollbar targetRef={menuRef} />
          </>,
          document.body,
        )}
    </>
  );
}

import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type CSSProperties,
  type ReactNode,
} from "react";
import { CheckMark, StrokedSvg } from "./icons";

export type ToastVariant = "info" | "success" | "error";

export interface Toast {
  id: string;
  message: string;
  variant: ToastVariant;
}

/** How long a toast stays unless clicked away. */
export const TOAST_DURATION_MS = 5000;

export interface ToastActions {
  /** Shows a toast for five seconds; without a variant it is an error toast. */
  showToast: (message: string, variant?: ToastVariant) => void;
  /** Removes a toast at once; an unknown id changes nothing. */
  dismissToast: (id: string) => void;
}

export interface ToastContextValue extends ToastActions {
  /** Oldest first. */
  toasts: readonly Toast[];
}

const ToastContext = createContext<ToastContextValue | null>(null);
// Kept apart so that components which only show toasts do not redraw when the list changes.
const ToastActionsContext = createContext<ToastActions | null>(null);

export function ToastProvider({ children }: { children?: ReactNode }) {
  const [toasts, setToasts] = useState<readonly Toast[]>([]);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const dismissToast = useCallback((id: string) => {
    setToasts((list) => (list.some((toast) => toast.id === id) ? list.filter((toast) => toast.id !== id) : list));
  }, []);

  const showToast = useCallback(
    (message: string, variant: ToastVariant = "error") => {
      const id = crypto.randomUUID();
      setToasts((list) => [...list, { id, message, variant }]);
      // Not cancelled on an early dismissal: by then the id is simply no longer found.
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        dismissToast(id);
      }, TOAST_DURATION_MS);
      timers.current.add(timer);
    },
    [dismissToast],
  );

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const actions = useMemo<ToastActions>(() => ({ showToast, dismissToast }), [showToast, dismissToast]);
  const value = useMemo<ToastContextValue>(() => ({ toasts, showToast, dismissToast }), [toasts, showToast, dismissToast]);

  return (
    <ToastActionsContext.Provider value={actions}>
      <ToastContext.Provider value={value}>{children}</ToastContext.Provider>
    </ToastActionsContext.Provider>
  );
}

export function useToast(): ToastContextValue {
  const value = useContext(ToastContext);
  if (value === null) throw new Error("useToast() must be used within a ToastProvider");
  return value;
}

/** showToast and dismissToast alone: the caller does not redraw when toasts come and go. */
export function useToastActions(): ToastActions {
  const value = useContext(ToastActionsContext);
  if (value === null) throw new Error("useToast() must be used within a ToastProvider");
  return value;
}

function ToastIcon({ variant }: { variant: ToastVariant }) {
  const colour = variant === "success" ? "var(--color-success)" : variant === "error" ? "var(--color-danger)" : "var(--color-accent-text)";
  return (
    <span style={{ color: colour, display: "flex" }} data-icon={variant}>
      {variant === "success" ? (
        <CheckMark size={14} />
      ) : (
        <StrokedSvg size={14} units={24} strokeWidth={2}>
          <circle cx="12" cy="12" r="10" />
          {variant === "error" ? (
            <>
              <line x1="12" y1="8" x2="12" y2="12" />
              <line x1="12" y1="16" x2="12.01" y2="16" />
            </>
          ) : (
            <>
              <line x1="12" y1="16" x2="12" y2="12" />
              <line x1="12" y1="8" x2="12.01" y2="8" />
            </>
          )}
        </StrokedSvg>
      )}
    </span>
  );
}

export function ToastItem({ toast, onDismiss }: { toast: Toast; onDismiss: () => void }) {
  const [shown, setShown] = useState(false);

  useEffect(() => {
    const frame = requestAnimationFrame(() => setShown(true));
    return () => cancelAnimationFrame(frame);
  }, []);

  const style: CSSProperties = {
    cursor: "pointer",
    display: "flex",
    alignItems: "flex-start",
    justifyContent: "center",
    gap: 8,
    boxSizing: "border-box",
    minWidth: 240,
    maxWidth: "100%",
    background: "var(--custom-select-menu-bg)",
    color: "var(--color-text-primary)",
    border: "1px solid var(--custom-select-menu-border)",
    borderRadius: 20,
    padding: "10px 20px",
    fontSize: 14,
    lineHeight: "20px",
    fontWeight: 500,
    boxShadow:
      toast.variant === "success" ? "var(--custom-select-menu-shadow), var(--toast-success-glow)" : "var(--custom-select-menu-shadow)",
    pointerEvents: "auto",
    flexShrink: 0,
    opacity: shown ? 1 : 0,
    transform: shown ? "none" : "translateY(8px)",
    transition: "opacity 0.18s ease, transform 0.18s ease",
  };

  return (
    <div role="alert" data-variant={toast.variant} style={style} onClick={onDismiss}>
      <span style={{ display: "flex", alignItems: "center", height: 20, flexShrink: 0 }}>
        <ToastIcon variant={toast.variant} />
      </span>
      <span style={{ minWidth: 0, whiteSpace: "normal", overflowWrap: "anywhere", textAlign: "left" }}>{toast.message}</span>
    </div>
  );
}

// A toast is at least 42 px tall (one 20 px line, 10 px padding and a 1 px border each side),
// 8 px from the next.
const TOAST_MIN_PITCH_PX = 50;

function subscribeResize(onChange: () => void): () => void {
  window.addEventListener("resize", onChange);
  return () => window.removeEventListener("resize", onChange);
}
const windowHeight = () => window.innerHeight;

/**
 * How many of the newest toasts can reach into a window this tall. The stack grows upwards from
 * above the bottom edge, so any older toast lies wholly above the top edge and is not drawn: a
 * burst of analyses can hold dozens, and laying them all out and painting them on every change
 * stalled the page.
 */
function visibleToastCount(height: number): number {
  return Math.ceil((height + 8) / TOAST_MIN_PITCH_PX) + 1;
}

/**
 * The toast stack near the bottom of the window, clear of the prompt dock. It keeps one height,
 * up to the window's top edge, letting clicks through around its toasts: a stack sized to its
 * toasts changed size with every toast that came or went, several times a second in a burst of
 * analyses, and the web view then drew it anew in the frames where the imports ended.
 */
export function ToastViewport() {
  const { toasts: all, dismissToast } = useToast();
  const height = useSyncExternalStore(subscribeResize, windowHeight);
  if (all.length === 0) return null;
  const toasts = all.slice(-visibleToastCount(height));
  return (
    <div
      data-toast-viewport=""
      style={{
        position: "fixed",
        zIndex: 9999,
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        gap: "var(--space-2)",
        width: "max-content",
        left: "calc((100% - var(--prompt-dock-reserved-width, 0px)) / 2)",
        transform: "translateX(-50%)",
        top: 0,
        // Above the background task cards too, whatever their number: a toast never hides one.
        bottom:
          "max(min(max(48px, calc(var(--prompt-dock-reserved-height, 0px) + 12px)), 35vh), calc(var(--background-task-reserved-height, 0px) + 8px))",
        justifyContent: "flex-end",
        overflowY: "clip",
        pointerEvents: "none",
        maxWidth: "min(448px, calc(100vw - var(--prompt-dock-reserved-width, 0px) - 32px))",
      }}
    >
      {toasts.map((toast) => (
        <ToastItem key={toast.id} toast={toast} onDismiss={() => dismissToast(toast.id)} />
      ))}
    </div>
  );
}

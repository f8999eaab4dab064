// Which of the two floating panels, the inspector or the prompt dock, is in front.
import { createContext, useContext, useLayoutEffect, useMemo, useState, type ReactNode } from "react";

export type ActiveOverlay = "inspector" | "dock";

export interface OverlayFocus {
  activeOverlay: ActiveOverlay;
  focusInspector: () => void;
  focusDock: () => void;
}

const OverlayFocusContext = createContext<OverlayFocus | null>(null);

export function OverlayFocusProvider({ children }: { children?: ReactNode }) {
  const [activeOverlay, setActiveOverlay] = useState<ActiveOverlay>("inspector");
  useLayoutEffect(() => {
    document.documentElement.setAttribute("data-active-overlay", activeOverlay);
  }, [activeOverlay]);
  const value = useMemo<OverlayFocus>(
    () => ({
      activeOverlay,
      focusInspector: () => setActiveOverlay("inspector"),
      focusDock: () => setActiveOverlay("dock"),
    }),
    [activeOverlay],
  );
  return <OverlayFocusContext.Provider value={value}>{children}</OverlayFocusContext.Provider>;
}

export function useOverlayFocus(): OverlayFocus {
  const value = useContext(OverlayFocusContext);
  if (value === null) throw new Error("useOverlayFocus() must be called within an OverlayFocusProvider");
  return value;
}

// Where the prompt dock stands and how big it is: its side width and bottom height (kept across
// runs), its floating position, the room it reserves for the frame, and the drags that resize and
// move it.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type PointerEvent as ReactPointerEvent } from "react";
import {
  clampBottomHeight,
  clampFloatingPosition,
  clampSideWidth,
  DEFAULT_BOTTOM_HEIGHT,
  DEFAULT_SIDE_WIDTH,
  DOCK_HEIGHT_KEY,
  DOCK_POSITION_KEY,
  DOCK_WIDTH_KEY,
  readStoredPosition,
  readStoredSize,
  shownSideWidth,
  type DockPosition,
} from "./dockLayout";
import { writeStored, type DockMode } from "./promptBasketContext";

const MOVE_THRESHOLD_PX = 4;

function subscribeResize(onChange: () => void) {
  window.addEventListener("resize", onChange);
  return () => window.removeEventListener("resize", onChange);
}
const windowWidth = () => window.innerWidth;

export function useDockFrame(isOpen: boolean, dockMode: DockMode) {
  const [chosenSideWidth, setSideWidth] = useState(() => readStoredSize(DOCK_WIDTH_KEY, DEFAULT_SIDE_WIDTH));
  const sideWidth = shownSideWidth(chosenSideWidth, useSyncExternalStore(subscribeResize, windowWidth));
  const [bottomHeight, setBottomHeight] = useState(() => readStoredSize(DOCK_HEIGHT_KEY, DEFAULT_BOTTOM_HEIGHT));
  const [position, setPosition] = useState<DockPosition | null>(readStoredPosition);
  const [resizing, setResizing] = useState<"x" | "y" | null>(null);
  const dockRef = useRef<HTMLDivElement | null>(null);
  const suppressClick = useRef(false);

  // The room the docked modes take, for the frame, the inspector and the toasts.
  useLayoutEffect(() => {
    const root = document.documentElement.style;
    root.setProperty("--prompt-dock-reserved-height", isOpen && dockMode === "bottom" ? `${bottomHeight}px` : "0px");
    root.setProperty("--prompt-dock-reserved-width", isOpen && dockMode === "right" ? `${sideWidth}px` : "0px");
  }, [isOpen, dockMode, bottomHeight, sideWidth]);
  useEffect(
    () => () => {
      document.documentElement.style.setProperty("--prompt-dock-reserved-height", "0px");
      document.documentElement.style.setProperty("--prompt-dock-reserved-width", "0px");
    },
    [],
  );

  const startResize = (event: ReactPointerEvent) => {
    event.preventDefault();
    const axis = dockMode === "right" ? "x" : "y";
    const start = { x: event.clientX, y: event.clientY, width: chosenSideWidth, height: bottomHeight };
    let last = axis === "x" ? chosenSideWidth : bottomHeight;
    setResizing(axis);
    document.documentElement.setAttribute("data-dock-resizing", axis);
    const move = (moveEvent: PointerEvent) => {
      last =
        axis === "x"
          ? clampSideWidth(start.width + (start.x - moveEvent.clientX), window.innerWidth)
          : clampBottomHeight(start.height + (start.y - moveEvent.clientY), window.innerHeight);
      if (axis === "x") setSideWidth(last);
      else setBottomHeight(last);
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      document.documentElement.removeAttribute("data-dock-resizing");
      setResizing(null);
      writeStored(axis === "x" ? DOCK_WIDTH_KEY : DOCK_HEIGHT_KEY, String(last));
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const startMove = (event: ReactPointerEvent) => {
    if (dockMode !== "floating" || event.button !== 0 || !dockRef.current) return;
    const title = event.currentTarget;
    const rect = dockRef.current.getBoundingClientRect();
    const origin = { x: event.clientX, y: event.clientY };
    let moved = false;
    let last: DockPosition | null = null;
    const move = (moveEvent: PointerEvent) => {
      const dx = moveEvent.clientX - origin.x;
      const dy = moveEvent.clientY - origin.y;
      if (!moved && Math.hypot(dx, dy) < MOVE_THRESHOLD_PX) return;
      moved = true;
      last = clampFloatingPosition(
        { left: rect.left + dx, top: rect.top + dy },
        rect.width,
        rect.height,
        window.innerWidth,
        window.innerHeight,
      );
      setPosition(last);
    };
    const up = (upEvent: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      if (moved && last) writeStored(DOCK_POSITION_KEY, JSON.stringify(last));
      // Only a release on the title is followed by a click there; released anywhere else, no
      // click comes to clear the flag and the next real click must minimise.
      suppressClick.current = moved && upEvent.target instanceof Node && title.contains(upEvent.target);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const dockStyle =
    dockMode === "right"
      ? { width: sideWidth }
      : dockMode === "bottom"
        ? { height: bottomHeight }
        : position
          ? { left: position.left, top: position.top, width: "min(720px, calc(100vw - 32px))" }
          : {
              left: "50%",
              bottom: 16,
              width: "min(720px, calc(100vw - 32px))",
              maxHeight: "calc(100vh - var(--app-titlebar-height) - 32px)",
              translate: "-50% 0",
            };
  return { dockRef, resizing, dockStyle, startResize, startMove, suppressClick };
}

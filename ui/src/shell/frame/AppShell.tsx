import { createContext, useContext, useRef, type MouseEvent, type ReactNode, type RefObject } from "react";
import { useVisionConnectionStatus } from "../../analysis/connectionStatus";
import { AI_PROVIDERS_TARGET, useAppNavigation, viewTitle, type AppView } from "../navigation";
import { VirtualScrollbar } from "../primitives/VirtualScrollbar";
import { SecureStorageBanner } from "./SecureStorageBanner";
import { AppSidebar } from "./AppSidebar";
import {
  EMPTY_PRESS,
  INTERACTIVE_SELECTOR,
  closeWindow,
  decideTitleBarPress,
  drawsOwnWindowButtons,
  minimizeWindow,
  startDragging,
  toggleMaximize,
  type PressRecord,
} from "./windowControls";

/** The main area's element, the one scroll container of every screen; none outside the frame. */
export const MainScrollContext = createContext<RefObject<HTMLElement | null> | null>(null);

export function useMainScroll(): RefObject<HTMLElement | null> | null {
  return useContext(MainScrollContext);
}

export const TITLE_PREFIX = "quillnook — ";

function WindowButtons() {
  return (
    <div className="app-titlebar-windows-controls">
      <button type="button" className="app-titlebar-windows-button" aria-label="Minimize" onClick={minimizeWindow}>
        ─
      </button>
      <button type="button" className="app-titlebar-windows-button" aria-label="Maximize" onClick={toggleMaximize}>
        ▢
      </button>
      <button
        type="button"
        className="app-titlebar-windows-button app-titlebar-windows-button-close"
        aria-label="Close"
        onClick={closeWindow}
      >
        ✕
      </button>
    </div>
  );
}

function TitleBar({ currentView }: { currentView: AppView }) {
  const { goToSettings } = useAppNavigation();
  const status = useVisionConnectionStatus();
  const lastPress = useRef<PressRecord>(EMPTY_PRESS);
  const ownButtons = drawsOwnWindowButtons();

  const onMouseDown = (event: MouseEvent<HTMLElement>) => {
    const target = event.target instanceof Element ? event.target : null;
    const { outcome, record } = decideTitleBarPress(
      {
        button: event.button,
        detail: event.detail,
        timeStamp: event.timeStamp,
        clientX: event.clientX,
        clientY: event.clientY,
        onControl: target?.closest(INTERACTIVE_SELECTOR) != null,
      },
      lastPress.current,
    );
    lastPress.current = record;
    if (outcome === "drag") startDragging();
    else if (outcome === "toggle-maximize") toggleMaximize();
  };

  return (
    <header className="app-titlebar" onMouseDown={onMouseDown}>
      {!ownButtons && <div className="app-titlebar-traffic-light-spacer" aria-hidden="true" />}
      <div className="app-titlebar-title">{TITLE_PREFIX + viewTitle(currentView)}</div>
      <button
        type="button"
        className="app-titlebar-status"
        title="Open Vision Provider settings"
        onClick={() => goToSettings(AI_PROVIDERS_TARGET)}
      >
        <span className="app-titlebar-status-dot" data-connected={status.connected ? "true" : "false"} aria-hidden="true" />
        {status.label}
      </button>
      {ownButtons && <WindowButtons />}
    </header>
  );
}

export function AppShell({
  currentView,
  onNavigate,
  children,
}: {
  currentView: AppView;
  onNavigate: (view: AppView) => void;
  children?: ReactNode;
}) {
  const { isNavigating } = useAppNavigation();
  const mainRef = useRef<HTMLElement | null>(null);
  return (
    <div className="app-shell">
      <TitleBar currentView={currentView} />
      <AppSidebar currentView={currentView} onNavigate={onNavigate} />
      <main
        ref={mainRef}
        className="app-main"
        data-navigating={isNavigating ? "true" : undefined}
        aria-busy={isNavigating}
      >
        <MainScrollContext.Provider value={mainRef}>{children}</MainScrollContext.Provider>
      </main>
      <VirtualScrollbar targetRef={mainRef} />
      <SecureStorageBanner />
    </div>
  );
}

import { useRef, type MouseEvent, type ReactNode } from "react";
import { AI_PROVIDERS_TARGET, useAppNavigation, viewTitle, type AppView } from "../navigation";
import { VirtualScrollbar } from "../primitives/VirtualScrollbar";
import { AppSidebar, type SidebarSection } from "./AppSidebar";
import { MainScrollContext } from "./mainScroll";
import { SecureStorageBanner } from "./SecureStorageBanner";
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

/** The title bar's connection mark: whether the vision provider answers, and its one-line label. */
export interface ConnectionStatus {
  connected: boolean;
  label: string;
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

function TitleBar({ currentView, status }: { currentView: AppView; status: ConnectionStatus }) {
  const { goToSettings } = useAppNavigation();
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

/**
 * The window's frame. It imports no area: what it shows of one (the connection status, the
 * persona section, the filter reset on a change of scope) comes in from the root.
 */
export function AppShell({
  currentView,
  onNavigate,
  connectionStatus,
  onFilterScopeChange,
  personaSection,
  children,
}: {
  currentView: AppView;
  onNavigate: (view: AppView) => void;
  connectionStatus: ConnectionStatus;
  onFilterScopeChange?: () => void;
  personaSection?: (section: SidebarSection) => ReactNode;
  children?: ReactNode;
}) {
  const { isNavigating } = useAppNavigation();
  const mainRef = useRef<HTMLElement | null>(null);
  return (
    <div className="app-shell">
      <TitleBar currentView={currentView} status={connectionStatus} />
      <AppSidebar
        currentView={currentView}
        onNavigate={onNavigate}
        onFilterScopeChange={onFilterScopeChange}
        personaSection={personaSection}
      />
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

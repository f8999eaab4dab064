import { useRef, type ReactNode } from "react";
import { useT } from "../../i18n";
import { useAppNavigation, viewTitle, type AppView } from "../navigation";
import { VirtualScrollbar } from "../primitives/VirtualScrollbar";
import { AppSidebar, type SidebarSection } from "./AppSidebar";
import { MainScrollContext } from "./mainScroll";
import { SecureStorageBanner } from "./SecureStorageBanner";
import { TitleBar, type ConnectionStatus } from "./TitleBar";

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
  const t = useT();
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
        aria-label={viewTitle(currentView, t)}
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

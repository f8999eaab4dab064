// The frame as the root mounts it. The frame imports no area, so the parts of it an area owns
// (the vision provider's status, the persona section, the reset of the gallery filters on a
// change of scope) are filled in here.
import type { ReactNode } from "react";
import { useProviderConnectionStatus } from "../analysis/providers/queries";
import { useFilterState } from "../library/context";
import { SidebarPersonaSection } from "../library/persona/SidebarPersonaSection";
import { AppShell } from "./frame/AppShell";
import type { SidebarSection } from "./frame/AppSidebar";
import type { AppView } from "./navigation";

const personaSection = (section: SidebarSection) => <SidebarPersonaSection {...section} />;

export function AppFrame({
  currentView,
  onNavigate,
  children,
}: {
  currentView: AppView;
  onNavigate: (view: AppView) => void;
  children?: ReactNode;
}) {
  const { clearAll } = useFilterState();
  const connectionStatus = useProviderConnectionStatus();
  return (
    <AppShell
      currentView={currentView}
      onNavigate={onNavigate}
      connectionStatus={connectionStatus}
      onFilterScopeChange={clearAll}
      personaSection={personaSection}
    >
      {children}
    </AppShell>
  );
}

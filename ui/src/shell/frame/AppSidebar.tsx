import { useLayoutEffect, useRef, useState, useTransition, type ReactNode } from "react";
import { useT, type UiTexts } from "../../i18n";
import { isSameView, viewFilterScope, type AppView } from "../navigation";
import { SidebarRowLabel } from "../primitives/SidebarRowLabel";
import { Logo } from "./Logo";
import { SidebarIcon, type SidebarIconName } from "./icons";
import { SidebarRow } from "./SidebarRow";

const ALL_VAULT: AppView = { name: "all-vault", filter: "all" };

const MAIN_ROWS: { text: keyof UiTexts["frame"]["nav"]; icon: SidebarIconName; view: AppView }[] = [
  { text: "allVault", icon: "grid", view: ALL_VAULT },
  { text: "inbox", icon: "tray", view: { name: "all-vault", filter: "inbox" } },
  { text: "templates", icon: "document", view: { name: "prompt-templates" } },
  { text: "tagInsights", icon: "tag", view: { name: "tag-insights" } },
];

const SETTINGS_VIEW: AppView = { name: "settings" };

/** What the sidebar hands the section it is given: which view a row marks, and how to go there. */
export interface SidebarSection {
  isActive: (view: AppView) => boolean;
  navigate: (view: AppView) => void;
}

/**
 * The sidebar. The persona section comes from the root, and so does the reset of the gallery
 * filters when a move changes filter scope: both belong to the library, which the frame does
 * not import.
 */
export function AppSidebar({
  currentView,
  onNavigate,
  onFilterScopeChange,
  personaSection,
}: {
  currentView: AppView;
  onNavigate: (view: AppView) => void;
  onFilterScopeChange?: () => void;
  personaSection?: (section: SidebarSection) => ReactNode;
}) {
  // The marks follow a request at once; the screen catches up in its own time.
  const [requested, setRequested] = useState<AppView | null>(null);
  const [, startTransition] = useTransition();
  const frameTexts = useT().frame;
  const nav = frameTexts.nav;
  const displayed = requested ?? currentView;
  const displayedRef = useRef(displayed);
  displayedRef.current = displayed;

  // Once a change is on display (this request's or a later one from elsewhere), the
  // current view leads again.
  useLayoutEffect(() => {
    setRequested(null);
  }, [currentView]);

  const navigate = (view: AppView) => {
    const from = viewFilterScope(displayedRef.current);
    const to = viewFilterScope(view);
    setRequested(view);
    startTransition(() => {
      if (from !== null && to !== null && from !== to) onFilterScopeChange?.();
      onNavigate(view);
    });
  };

  return (
    <nav className="app-sidebar" aria-label={frameTexts.landmarks.sidebar}>
      <div className="sidebar-brand">
        <Logo onClick={() => navigate(ALL_VAULT)} />
      </div>
      <div className="sidebar-nav-group">
        {MAIN_ROWS.map((row) => (
          <SidebarRow key={row.text} active={isSameView(displayed, row.view)} onClick={() => navigate(row.view)}>
            <SidebarRowLabel icon={<SidebarIcon name={row.icon} />}>{nav[row.text]}</SidebarRowLabel>
          </SidebarRow>
        ))}
      </div>
      {personaSection?.({ isActive: (view) => isSameView(displayed, view), navigate })}
      <div className="sidebar-footer">
        <SidebarRow active={isSameView(displayed, SETTINGS_VIEW)} onClick={() => navigate(SETTINGS_VIEW)}>
          <SidebarRowLabel icon={<SidebarIcon name="gear" />}>{nav.settings}</SidebarRowLabel>
        </SidebarRow>
      </div>
    </nav>
  );
}

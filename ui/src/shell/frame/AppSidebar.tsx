import { useLayoutEffect, useRef, useState, useTransition, type KeyboardEvent, type ReactNode } from "react";
import type { Persona } from "../../ipc/bindings";
import { DeletePersonaDialog, PersonaForm } from "../../library/persona/PersonaForm";
import { PersonaIcon } from "../../library/personaIcons";
import { useFilterState } from "../../library/context";
import { usePersonas } from "../../library/queries";
import { isSameView, viewFilterScope, type AppView } from "../navigation";
import { VirtualScrollbar } from "../primitives/VirtualScrollbar";
import { Logo } from "./Logo";
import { SidebarIcon, SidebarRowLabel, type SidebarIconName } from "./icons";

const ALL_VAULT: AppView = { name: "all-vault", filter: "all" };

const MAIN_ROWS: { label: string; icon: SidebarIconName; view: AppView }[] = [
  { label: "All Vault", icon: "grid", view: ALL_VAULT },
  { label: "Inbox", icon: "tray", view: { name: "all-vault", filter: "inbox" } },
  { label: "Templates", icon: "document", view: { name: "prompt-templates" } },
  { label: "Tag Insights", icon: "tag", view: { name: "tag-insights" } },
];

const SETTINGS_VIEW: AppView = { name: "settings" };

function SidebarRow({ active, onClick, children }: { active: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" className="sidebar-row" data-active={active ? "true" : "false"} onClick={onClick}>
      {children}
    </button>
  );
}

export function SidebarPersonaRow({
  persona,
  active,
  onOpen,
  onDelete,
}: {
  persona: Persona;
  active: boolean;
  onOpen: () => void;
  onDelete: () => void;
}) {
  const [hovered, setHovered] = useState(false);
  const remove = (event: { stopPropagation: () => void }) => {
    // The row itself opens the persona; the action must not.
    event.stopPropagation();
    onDelete();
  };
  const onActionKey = (event: KeyboardEvent<HTMLSpanElement>) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    remove(event);
  };
  return (
    <li>
      <button
        type="button"
        className="sidebar-row"
        data-active={active ? "true" : "false"}
        onClick={onOpen}
        onPointerEnter={() => setHovered(true)}
        onPointerLeave={() => setHovered(false)}
      >
        <SidebarRowLabel icon={<PersonaIcon icon={persona.icon} size={16} />}>
          <span className="sidebar-row-text">{persona.name}</span>
        </SidebarRowLabel>
        {hovered && (
          <span className="sidebar-row-action" role="button" tabIndex={0} onClick={remove} onKeyDown={onActionKey}>
            Delete
          </span>
        )}
      </button>
    </li>
  );
}

export function AppSidebar({ currentView, onNavigate }: { currentView: AppView; onNavigate: (view: AppView) => void }) {
  const personas = usePersonas();
  const { clearAll } = useFilterState();
  const [creating, setCreating] = useState(false);
  const [deleting, setDeleting] = useState<Persona | null>(null);
  // The marks follow a request at once; the screen catches up in its own time.
  const [requested, setRequested] = useState<AppView | null>(null);
  const [, startTransition] = useTransition();
  const displayed = requested ?? currentView;
  const displayedRef = useRef(displayed);
  displayedRef.current = displayed;
  const listRef = useRef<HTMLUListElement | null>(null);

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
      if (from !== null && to !== null && from !== to) clearAll();
      onNavigate(view);
    });
  };

  return (
    <>
      <nav className="app-sidebar">
        <div className="sidebar-brand">
          <Logo onClick={() => navigate(ALL_VAULT)} />
        </div>
        <div className="sidebar-nav-group">
          {MAIN_ROWS.map((row) => (
            <SidebarRow key={row.label} active={isSameView(displayed, row.view)} onClick={() => navigate(row.view)}>
              <SidebarRowLabel icon={<SidebarIcon name={row.icon} />}>{row.label}</SidebarRowLabel>
            </SidebarRow>
          ))}
        </div>
        <section className="sidebar-section sidebar-section-fill" aria-labelledby="sidebar-personas-heading">
          <div className="sidebar-section-header">
            <h2 id="sidebar-personas-heading" className="sidebar-section-title">
              Personas
            </h2>
            <button type="button" className="sidebar-section-action" onClick={() => setCreating(true)}>
              + New
            </button>
          </div>
          <ul ref={listRef} className="sidebar-nav-group sidebar-persona-list">
            {personas.map((persona) => {
              const view: AppView = { name: "persona-detail", personaId: persona.id };
              return (
                <SidebarPersonaRow
                  key={persona.id}
                  persona={persona}
                  active={isSameView(displayed, view)}
                  onOpen={() => navigate(view)}
                  onDelete={() => setDeleting(persona)}
                />
              );
            })}
          </ul>
          <VirtualScrollbar targetRef={listRef} />
        </section>
        <div className="sidebar-footer">
          <SidebarRow active={isSameView(displayed, SETTINGS_VIEW)} onClick={() => navigate(SETTINGS_VIEW)}>
            <SidebarRowLabel icon={<SidebarIcon name="gear" />}>Settings</SidebarRowLabel>
          </SidebarRow>
        </div>
      </nav>
      {creating && (
        <PersonaForm
          onClose={() => setCreating(false)}
          onSaved={(id) => navigate({ name: "persona-detail", personaId: id })}
        />
      )}
      {deleting && <DeletePersonaDialog persona={deleting} onClose={() => setDeleting(null)} />}
    </>
  );
}

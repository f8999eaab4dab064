// The sidebar's persona section, which the root hands the frame: the list of personas with
// their create and delete dialogs.
import { useRef, useState } from "react";
import { useT } from "../../i18n";
import type { Persona } from "../../ipc/bindings";
import { VirtualScrollbar, type AppView, type SidebarSection } from "../../shell";
import { usePersonas } from "../queries";
import { DeletePersonaDialog } from "./DeletePersonaDialog";
import { PersonaForm } from "./PersonaForm";
import { SidebarPersonaRow } from "./SidebarPersonaRow";

export function SidebarPersonaSection({ isActive, navigate }: SidebarSection) {
  const texts = useT().personaScreens;
  const personas = usePersonas();
  const [creating, setCreating] = useState(false);
  const [deleting, setDeleting] = useState<Persona | null>(null);
  const listRef = useRef<HTMLUListElement | null>(null);

  return (
    <>
      <section className="sidebar-section sidebar-section-fill" aria-labelledby="sidebar-personas-heading">
        <div className="sidebar-section-header">
          <h2 id="sidebar-personas-heading" className="sidebar-section-title">
            {texts.sidebarTitle}
          </h2>
          <button type="button" className="sidebar-section-action" onClick={() => setCreating(true)}>
            {texts.newButton}
          </button>
        </div>
        <ul ref={listRef} className="sidebar-nav-group sidebar-persona-list">
          {personas.map((persona) => {
            const view: AppView = { name: "persona-detail", personaId: persona.id };
            return (
              <SidebarPersonaRow
                key={persona.id}
                persona={persona}
                active={isActive(view)}
                onOpen={() => navigate(view)}
                onDelete={() => setDeleting(persona)}
              />
            );
          })}
        </ul>
        <VirtualScrollbar targetRef={listRef} />
      </section>
      {creating && <PersonaForm onClose={() => setCreating(false)} onSaved={(id) => navigate({ name: "persona-detail", personaId: id })} />}
      {deleting && <DeletePersonaDialog persona={deleting} onClose={() => setDeleting(null)} />}
    </>
  );
}

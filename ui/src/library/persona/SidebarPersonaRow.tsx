import { useState, type KeyboardEvent } from "react";
import { useT } from "../../i18n";
import type { Persona } from "../../ipc/bindings";
import { SidebarRowLabel } from "../../shell";
import { PersonaIcon } from "../personaIcons";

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
  const deleteLabel = useT().personaScreens.deleteRow;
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
            {deleteLabel}
          </span>
        )}
      </button>
    </li>
  );
}

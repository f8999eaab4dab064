// A persona's detail view: its header, category scope and actions above its own gallery.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useT } from "../../i18n";
import { useAppNavigation } from "../../shell";
import { PersonaIcon } from "../personaIcons";
import { usePersonas } from "../queries";
import { CategoryScopeChips } from "./CategoryScopeChips";
import { PersonaForm } from "./PersonaForm";
import { PersonaImageGrid } from "./PersonaImageGrid";

export function PersonaDetailView({ personaId, importControl }: { personaId: string; importControl?: ReactNode }) {
  const texts = useT();
  const t = texts.personas;
  const personas = usePersonas();
  const persona = personas.find((candidate) => candidate.id === personaId);
  const [editing, setEditing] = useState(false);
  const { setView } = useAppNavigation();

  // A persona deleted while its view is open takes the view with it, so nothing more is
  // imported into or shown for a persona that is gone.
  const seen = useRef(false);
  useEffect(() => {
    if (persona) seen.current = true;
    else if (seen.current) setView({ name: "all-vault", filter: "all" });
  }, [persona, setView]);

  return (
    <section aria-label={texts.personaScreens.detailLabel}>
      <header className="gallery-header">
        <div className="gallery-header__title">
          {persona && (
            <>
              <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
                <h1 style={{ fontSize: 18, display: "flex", alignItems: "center", gap: 8 }}>
                  <PersonaIcon icon={persona.icon} size={18} />
                  {persona.name}
                </h1>
                <button
                  type="button"
                  className="icon-button"
                  title={t.editButton}
                  aria-label={t.editButton}
                  onClick={() => setEditing(true)}
                >
                  <svg
                    width="14"
                    height="14"
                    viewBox="0 0 24 24"
                    fill="none"
                    stroke="currentColor"
                    strokeWidth="1.5"
                    strokeLinecap="round"
                    strokeLinejoin="round"
                    aria-hidden="true"
                  >
                    <path d="M4 20h4L19 9l-4-4L4 16z" />
                    <path d="M13.5 6.5l4 4" />
                  </svg>
                </button>
              </div>
              {persona.description && (
                <p style={{ fontSize: "var(--font-size-caption)", color: "var(--color-text-tertiary)", marginTop: 4 }}>
                  {persona.description}
                </p>
              )}
              <div style={{ marginTop: 6 }}>
                <CategoryScopeChips scope={persona.targetCategories} />
              </div>
            </>
          )}
        </div>
        {importControl}
      </header>
      <PersonaImageGrid personaId={personaId} />
      {editing && persona && <PersonaForm persona={persona} onClose={() => setEditing(false)} />}
    </section>
  );
}

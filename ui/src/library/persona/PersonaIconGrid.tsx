import { useEffect, useRef } from "react";
import { useT } from "../../i18n";
import { PERSONA_ICON_PRESETS, PersonaIcon, personaIconFor, personaIconLabel } from "../personaIcons";

export function PersonaIconGrid({
  current,
  takeFocus,
  label,
  onPick,
}: {
  current: string;
  takeFocus: boolean;
  label: string;
  /** The chosen preset's id, or null when the grid was left with Escape. */
  onPick: (id: string | null) => void;
}) {
  const t = useT();
  const pressedRef = useRef<HTMLButtonElement | null>(null);
  const pressedId = personaIconFor(current).id;
  useEffect(() => {
    if (takeFocus) pressedRef.current?.focus();
  }, [takeFocus]);
  return (
    <div
      id="persona-icon-grid"
      role="group"
      aria-label={label}
      onKeyDown={(event) => {
        if (event.key !== "Escape") return;
        // The grid closes; the dialog stays.
        event.preventDefault();
        event.stopPropagation();
        onPick(null);
      }}
      style={{ display: "flex", flexWrap: "wrap", gap: 6, marginTop: "var(--space-2)" }}
    >
      {PERSONA_ICON_PRESETS.map((preset) => {
        const pressed = preset.id === pressedId;
        return (
          <button
            key={preset.id}
            ref={pressed ? pressedRef : undefined}
            type="button"
            className="icon-button"
            title={personaIconLabel(t, preset)}
            aria-label={personaIconLabel(t, preset)}
            aria-pressed={pressed}
            onClick={() => onPick(preset.id)}
            style={{
              width: 36,
              height: 36,
              display: "flex",
              alignItems: "center",
              justifyContent: "center",
              boxShadow: pressed ? "0 0 0 2px var(--color-accent)" : undefined,
            }}
          >
            <PersonaIcon icon={preset.id} size={18} />
          </button>
        );
      })}
    </div>
  );
}

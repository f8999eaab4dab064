import { useT } from "../../i18n";
import { usePersonas } from "../../library/queries";
import { CustomSelect } from "../../shell";

const NONE = "";

/** "No Persona" first, then every persona; an unknown value shows as "No Persona". */
export function PersonaSelect({ value, onChange }: { value: string | null; onChange: (personaId: string | null) => void }) {
  const t = useT().promptTemplates;
  const personas = usePersonas();
  const shown = value !== null && personas.some((persona) => persona.id === value) ? value : NONE;
  const options = [{ value: NONE, label: t.personaFilterNone }, ...personas.map((persona) => ({ value: persona.id, label: persona.name }))];
  return (
    <CustomSelect
      value={shown}
      options={options}
      fullWidth
      aria-label={t.personaLabel}
      onChange={(next) => {
        if (next !== shown) onChange(next === NONE ? null : next);
      }}
    />
  );
}

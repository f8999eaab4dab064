import { usePersonas } from "../../library/queries";
import { CustomSelect, type SelectOption } from "../../shell";
import { PERSONA_FILTER_ALL, PERSONA_FILTER_NONE } from "../logic/folderTree";

export interface PersonaFilterSelectProps {
  /** "__all__", "__none__" or a persona id. */
  value: string;
  onChange: (value: string) => void;
  allLabel: string;
  /** Without it there is no "no persona" option. */
  noneLabel?: string;
  "aria-label": string;
}

/** A compact select of "all", optionally "none", then every persona by name. */
export function PersonaFilterSelect({ value, onChange, allLabel, noneLabel, "aria-label": label }: PersonaFilterSelectProps) {
  const personas = usePersonas();
  const options: SelectOption[] = [
    { value: PERSONA_FILTER_ALL, label: allLabel },
    ...(noneLabel !== undefined ? [{ value: PERSONA_FILTER_NONE, label: noneLabel }] : []),
    ...personas.map((persona, index) => ({ value: persona.id, label: persona.name, dividerBefore: index === 0 })),
  ];
  return (
    <div style={{ width: 132, flexShrink: 0 }}>
      <CustomSelect value={value} onChange={onChange} options={options} fullWidth aria-label={label} />
    </div>
  );
}

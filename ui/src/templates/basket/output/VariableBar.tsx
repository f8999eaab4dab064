import { interpolate, useT } from "../../../i18n";
import { variableValue, type VariableValues } from "../../logic/promptTemplateLogic";

export interface VariableBarProps {
  names: readonly string[];
  variableValues: VariableValues;
  onChange: (name: string, value: string) => void;
  registerInput: (name: string, element: HTMLInputElement | null) => void;
}

export function VariableBar({ names, variableValues, onChange, registerInput }: VariableBarProps) {
  const t = useT();
  const placeholder = t.promptBasket.valuePlaceholder;
  return (
    <div className="variable-bar">
      <span className="variable-bar-label">{t.basket.variables}</span>
      {names.map((name) => (
        <label key={name} className="variable-field">
          <span>{`{${name}}`}</span>
          <input
            ref={(element) => registerInput(name, element)}
            className="text-input"
            placeholder={placeholder}
            aria-label={interpolate(t.basket.valueFor, { name: `{${name}}` })}
            value={variableValue(variableValues, name) ?? ""}
            onChange={(event) => onChange(name, event.target.value)}
          />
        </label>
      ))}
    </div>
  );
}

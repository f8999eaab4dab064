import type { CSSProperties } from "react";

export interface ToggleSwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  /** Looks disabled but still reports clicks; the caller decides what they mean. */
  locked?: boolean;
  label?: string;
  style?: CSSProperties;
  size?: "default" | "sm";
}

export function ToggleSwitch({ checked, onChange, disabled, locked, label, style, size = "default" }: ToggleSwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      aria-disabled={locked ? "true" : undefined}
      disabled={disabled}
      className="toggle-switch"
      data-size={size === "sm" ? "sm" : undefined}
      style={style}
      onClick={(event) => {
        // Inside a row that toggles on click, one click must change the value once.
        event.stopPropagation();
        onChange(!checked);
      }}
    >
      <span className="toggle-switch-thumb" />
    </button>
  );
}

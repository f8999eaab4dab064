import { SubjectTypeIcon } from "../SubjectTypeIcon";
import { segmentButton } from "./filterStyles";

export function SubjectFilterChip({
  type,
  label,
  count,
  pressed,
  disabled,
  onClick,
}: {
  type: string;
  label: string;
  count: number;
  pressed: boolean;
  disabled: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      aria-pressed={pressed}
      disabled={disabled}
      onClick={onClick}
      style={{ ...segmentButton(pressed), display: "inline-flex", alignItems: "center", gap: 6 }}
    >
      <SubjectTypeIcon type={type} size={12} />
      {label}
      <span style={{ fontFamily: "var(--font-family-mono)", opacity: 0.7 }}>{count}</span>
    </button>
  );
}

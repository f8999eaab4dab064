import { SubjectTypeIcon } from "../SubjectTypeIcon";
import { chipCountStyle } from "../chipStyles";
import { segmentButton } from "./filterStyles";

export function SubjectFilterChip({
  type,
  label,
  count,
  pressed,
  disabled,
  onClick,
  tabIndex,
}: {
  type: string;
  label: string;
  count: number;
  pressed: boolean;
  disabled: boolean;
  onClick: () => void;
  /** The row is one Tab stop: one chip gets 0, the others -1. */
  tabIndex?: number;
}) {
  return (
    <button
      type="button"
      data-subject-type={type}
      aria-pressed={pressed}
      tabIndex={tabIndex}
      disabled={disabled}
      onClick={onClick}
      style={{ ...segmentButton(pressed), display: "inline-flex", alignItems: "center", gap: 6 }}
    >
      <SubjectTypeIcon type={type} size={12} />
      {label}
      <span style={chipCountStyle}>{count}</span>
    </button>
  );
}

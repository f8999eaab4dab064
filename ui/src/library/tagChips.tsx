// The tag chips of the library screens: a tag in its category's colours with an optional badge
// and translation, and the small chip of search suggestions.
import type { CSSProperties } from "react";
import { categoryColorName } from "./categories";

export interface TagChipProps {
  tag: string;
  translation?: string | null;
  category?: string | null;
  tone?: "category" | "neutral";
  badge?: string | number;
  selected?: boolean;
  title?: string;
  onClick?: (tag: string) => void;
}

function chipColours(category: string | null | undefined, tone: "category" | "neutral", selected: boolean): CSSProperties {
  const name = categoryColorName(category);
  const coloured = tone === "category" && name !== "";
  return {
    background: selected
      ? "var(--tag-selected-tint)"
      : coloured
        ? `var(--cat-${name}-bg, var(--color-bg-section))`
        : "var(--color-bg-section)",
    color: coloured ? `var(--cat-${name}-fg, var(--color-text-primary))` : "var(--color-text-primary)",
    border: `1px solid ${
      selected
        ? "var(--tag-selected-border)"
        : coloured
          ? `var(--cat-${name}-border, var(--color-border-default))`
          : "var(--color-border-default)"
    }`,
  };
}

export function TagChip({ tag, translation, category, tone = "category", badge, selected = false, title, onClick }: TagChipProps) {
  return (
    <button
      type="button"
      className="tag-chip"
      data-category={categoryColorName(category) || undefined}
      aria-pressed={selected}
      title={title}
      onClick={() => onClick?.(tag)}
      style={{
        display: "inline-flex",
        flexDirection: "column",
        alignItems: "flex-start",
        gap: 1,
        padding: "3px 8px",
        borderRadius: "var(--radius-sm)",
        fontSize: "var(--font-size-caption)",
        cursor: onClick ? "pointer" : "default",
        maxWidth: "100%",
        ...chipColours(category, tone, selected),
      }}
    >
      <span style={{ display: "inline-flex", alignItems: "center", gap: 6 }}>
        <span style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{tag}</span>
        {badge !== undefined && <span style={{ opacity: 0.65, fontFamily: "var(--font-family-mono)" }}>{badge}</span>}
      </span>
      {translation && <span style={{ fontSize: 10, opacity: 0.7 }}>{translation}</span>}
    </button>
  );
}

export function CompactTagChip({
  tag,
  category,
  count,
  semantic = false,
  onClick,
}: {
  tag: string;
  category?: string | null;
  count: number;
  semantic?: boolean;
  onClick: (tag: string) => void;
}) {
  return (
    <button
      type="button"
      className="tag-chip"
      title={semantic ? "Semantically related match" : undefined}
      onClick={() => onClick(tag)}
      style={{
        padding: "1px 6px",
        borderRadius: "var(--radius-sm)",
        fontSize: 11,
        fontStyle: semantic ? "italic" : undefined,
        opacity: semantic ? 0.75 : undefined,
        ...chipColours(category, "category", false),
      }}
    >
      {`${tag} (${count})`}
    </button>
  );
}

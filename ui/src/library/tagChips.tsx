// The tag chips of the library screens: a tag in its category's colours with an optional badge
// and translation, and the small chip of search suggestions.
import type { CSSProperties } from "react";
import { interpolate, useT } from "../i18n";
import { useOptionalPromptBasket, useTagCopyMenu } from "../templates/context";
import { categoryColorName } from "./categories";
import { chipBadgeStyle, chipTranslationStyle } from "./chipStyles";

export interface TagChipProps {
  tag: string;
  translation?: string | null;
  category?: string | null;
  tone?: "category" | "neutral";
  badge?: string | number;
  selected?: boolean;
  title?: string;
  onClick?: (tag: string) => void;
  /** Gives the chip its basket half, which toggles the tag in the prompt basket. */
  onAddToBasket?: (tag: string, category: string | null | undefined) => void;
  /** The chip's place in the Tab order; a group of chips gives one of them 0 and the rest -1. */
  tabIndex?: number;
}

/** The key that does a chip's basket half from the chip itself: one Tab stop per chip. */
export const BASKET_KEY = "+";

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

export function TagChip({
  tag,
  translation,
  category,
  tone = "category",
  badge,
  selected = false,
  title,
  onClick,
  onAddToBasket,
  tabIndex,
}: TagChipProps) {
  const basket = useOptionalPromptBasket();
  const copyMenu = useTagCopyMenu();
  const inBasket = onAddToBasket !== undefined && basket !== null && basket.isTagInBasket(tag);
  const colours = chipColours(category, tone, selected);
  const texts = useT().cards;
  const chip = (
    <button
      type="button"
      className="tag-chip"
      data-category={categoryColorName(category) || undefined}
      data-tag={tag}
      aria-pressed={selected}
      aria-keyshortcuts={onAddToBasket ? BASKET_KEY : undefined}
      title={title}
      tabIndex={tabIndex}
      onClick={() => onClick?.(tag)}
      onKeyDown={
        onAddToBasket
          ? (event) => {
              if (event.key !== BASKET_KEY || event.ctrlKey || event.metaKey || event.altKey) return;
              event.preventDefault();
              onAddToBasket(tag, category);
            }
          : undefined
      }
      onContextMenu={
        copyMenu
          ? (event) => {
              event.preventDefault();
              copyMenu.openMenu({ x: event.clientX, y: event.clientY, tag, translation });
            }
          : undefined
      }
      style={{
        display: "inline-flex",
        flexDirection: "column",
        alignItems: "flex-start",
        gap: 1,
        padding: "3px 8px",
        borderRadius: onAddToBasket ? "var(--radius-sm) 0 0 var(--radius-sm)" : "var(--radius-sm)",
        fontSize: "var(--font-size-caption)",
        cursor: onClick ? "pointer" : "default",
        maxWidth: "100%",
        ...colours,
      }}
    >
      <span style={{ display: "inline-flex", alignItems: "center", gap: 6 }}>
        <span style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{tag}</span>
        {badge !== undefined && <span style={chipBadgeStyle}>{badge}</span>}
      </span>
      {translation && <span style={chipTranslationStyle}>{translation}</span>}
    </button>
  );
  if (!onAddToBasket) return chip;
  const basketLabel = interpolate(inBasket ? texts.removeFromBasket : texts.addToBasket, { tag });
  return (
    <span className="tag-chip-split" style={{ display: "inline-flex", alignItems: "stretch", maxWidth: "100%" }}>
      {chip}
      <button
        type="button"
        className="tag-chip-basket-half"
        // The pointer's half: by keyboard the chip's own key does the same, so Tab stops once.
        tabIndex={-1}
        aria-pressed={inBasket}
        aria-label={basketLabel}
        title={basketLabel}
        data-in-basket={inBasket || undefined}
        onClick={() => onAddToBasket(tag, category)}
        style={{
          ...colours,
          borderLeft: "none",
          borderRadius: "0 var(--radius-sm) var(--radius-sm) 0",
          padding: "0 6px",
          fontSize: 11,
          cursor: "pointer",
          fontWeight: inBasket ? 700 : 500,
          background: inBasket ? "rgba(var(--color-accent-rgb), 0.18)" : colours.background,
        }}
      >
        {inBasket ? "\u2713" : "+"}
      </button>
    </span>
  );
}

export function CompactTagChip({
  tag,
  translation,
  category,
  count,
  semantic = false,
  onClick,
}: {
  tag: string;
  translation?: string | null;
  category?: string | null;
  count: number;
  semantic?: boolean;
  onClick: (tag: string) => void;
}) {
  const texts = useT().cards;
  return (
    <button
      type="button"
      className="tag-chip"
      title={semantic ? texts.semanticMatch : undefined}
      onClick={() => onClick(tag)}
      style={{
        padding: "1px 6px",
        borderRadius: "var(--radius-sm)",
        fontSize: 11,
        fontStyle: semantic ? "italic" : undefined,
        ...chipColours(category, "category", false),
      }}
    >
      {`${tag} (${count})`}
      {translation && <span style={{ ...chipTranslationStyle, fontSize: undefined, marginLeft: 4 }}>{translation}</span>}
    </button>
  );
}

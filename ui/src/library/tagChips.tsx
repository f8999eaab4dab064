// The tag chips of the library screens: a tag in its category's colours with an optional badge
// and translation, and the small chip of search suggestions.
import type { CSSProperties } from "react";
import { interpolate, useT } from "../i18n";
import { useOptionalPromptBasket, useTagCopyMenu } from "../templates/context";
import { categoryColorName } from "./categories";
import { chipBadgeStyle, chipTranslationStyle } from "./chipStyles";
import "./tagChips.css";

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

// The chip's look is in tagChips.css: a screen may mount thousands of chips, and each inline
// style entry is a declaration set on every one. Only the colours, which follow the category,
// are set here, as three custom properties the stylesheet reads.
const neutralColours = {
  "--chip-bg": "var(--color-bg-section)",
  "--chip-fg": "var(--color-text-primary)",
  "--chip-border": "var(--color-border-default)",
} as CSSProperties;
const colourCache = new Map<string, CSSProperties>();

function chipColours(category: string | null | undefined, tone: "category" | "neutral", selected: boolean): CSSProperties {
  const name = categoryColorName(category);
  const coloured = tone === "category" && name !== "";
  if (!coloured && !selected) return neutralColours;
  const key = `${coloured ? name : ""}/${selected}`;
  let colours = colourCache.get(key);
  if (!colours) {
    colours = {
      "--chip-bg": selected
        ? "var(--tag-selected-tint)"
        : coloured
          ? `var(--cat-${name}-bg, var(--color-bg-section))`
          : "var(--color-bg-section)",
      "--chip-fg": coloured ? `var(--cat-${name}-fg, var(--color-text-primary))` : "var(--color-text-primary)",
      "--chip-border": selected
        ? "var(--tag-selected-border)"
        : coloured
          ? `var(--cat-${name}-border, var(--color-border-default))`
          : "var(--color-border-default)",
    } as CSSProperties;
    colourCache.set(key, colours);
  }
  return colours;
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
      data-clickable={onClick ? "true" : undefined}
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
      style={onAddToBasket ? undefined : colours}
    >
      <span className="tag-chip__line">
        <span className="tag-chip__text">{tag}</span>
        {badge !== undefined && <span style={chipBadgeStyle}>{badge}</span>}
      </span>
      {translation && <span style={chipTranslationStyle}>{translation}</span>}
    </button>
  );
  if (!onAddToBasket) return chip;
  const basketLabel = interpolate(inBasket ? texts.removeFromBasket : texts.addToBasket, { tag });
  return (
    <span className="tag-chip-split" style={colours}>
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
      className="tag-chip tag-chip--compact"
      title={semantic ? texts.semanticMatch : undefined}
      onClick={() => onClick(tag)}
      style={semantic ? { fontStyle: "italic", ...chipColours(category, "category", false) } : chipColours(category, "category", false)}
    >
      {`${tag} (${count})`}
      {translation && <span style={{ ...chipTranslationStyle, fontSize: undefined, marginLeft: 4 }}>{translation}</span>}
    </button>
  );
}

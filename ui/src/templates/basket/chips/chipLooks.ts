// How the dock's and the editor's chips and category rows look and are named.
import { type CSSProperties } from "react";
import { useT } from "../../../i18n";
import { categoryShortLabel, categoryTagColors, formatCategoryLabel, useCategoryLabel } from "../../../library/categories";
import { isVariableSlot, OTHER_CATEGORY, type BasketItem } from "../../logic/promptTemplateLogic";

export const currentTheme = (): "light" | "dark" => (document.documentElement.getAttribute("data-theme") === "dark" ? "dark" : "light");

/** Chip colours: the slot set with a dashed border, or the category's tag colours. */
export function chipStyle(category: string | null | undefined, slot: boolean): CSSProperties {
  if (slot) return { background: "var(--slot-bg)", color: "var(--slot-fg)", border: "1px dashed var(--slot-border)" };
  const colours = categoryTagColors(category, currentTheme());
  return { background: colours.background, color: colours.color, border: `1px solid ${colours.border}` };
}

/**
 * A category row's names: the short label it shows, in the interface language, and the full
 * label (English · the interface language's) for its tooltips. The OTHER row holds the tags
 * without category.
 */
export function useCategoryRowLabels(): { full: (group: string) => string; short: (group: string) => string } {
  const label = useCategoryLabel();
  const t = useT();
  const category = (group: string) => (group === OTHER_CATEGORY ? null : group);
  return { full: (group) => formatCategoryLabel(label(category(group))), short: (group) => categoryShortLabel(category(group), t) };
}

/** A basket item's chip colours. */
export function chipColours(item: BasketItem) {
  return chipStyle(item.category, isVariableSlot(item.text));
}

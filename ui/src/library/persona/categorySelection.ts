// A persona's category scope as the editor holds it: a set of category ids, every one by default.
import { ALWAYS_ANALYZED_CATEGORIES, ANALYSIS_CATEGORY_KEYS, CATEGORY_IDS, resolveCategoryScope } from "../categories";

export function isAllCategories(resolvedKeys: readonly string[]): boolean {
  return ANALYSIS_CATEGORY_KEYS.every((key) => resolvedKeys.includes(key));
}

export function selectionFromTargetCategories(targetCategories: readonly string[] | null | undefined): Set<string> {
  return new Set(resolveCategoryScope(targetCategories).map((key) => key.toUpperCase()));
}

/** The selected and always-analysed categories in key order; null when that is every one. */
export function selectionToTargetCategories(selection: ReadonlySet<string>): string[] | null {
  const chosen = CATEGORY_IDS.filter((id) => selection.has(id) || ALWAYS_ANALYZED_CATEGORIES.includes(id));
  return chosen.length === CATEGORY_IDS.length ? null : chosen;
}

export const allSelected = () => new Set(CATEGORY_IDS);

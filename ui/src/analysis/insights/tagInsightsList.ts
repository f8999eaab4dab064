// The Tag Insights list as data: which tags each category group lists, in what order, how many
// rows each shows, and which groups start folded.
import { pluralText, type UiTexts } from "../../i18n";
import type { TagCatalogEntry } from "../../ipc";

export const ALL_PERSONAS = "__all__";
export const PAGE_STEP = 50;

export type SortMode = "frequency" | "name";

const CATEGORY_ORDER = [
  "SUBJECT",
  "FACIAL_FEATURES",
  "HAIR_STYLE",
  "SKIN_MAKEUP",
  "ATTIRE_DETAILS",
  "ACTION_POSE",
  "EXPRESSION",
  "ENVIRONMENT",
  "LIGHTING_COLOR",
  "STYLE_MEDIUM",
  "CUSTOM",
  "RENDER_STYLE",
  "MATERIAL_TEXTURE",
  "COMPOSITION",
  "TYPEFACE_STYLE",
  "COLOR_PALETTE",
  "LAYOUT_COMPOSITION",
  "ICONOGRAPHY",
  "ARCHITECTURAL_STYLE",
];

export interface CategoryGroup {
  category: string;
  entries: TagCatalogEntry[];
}

export interface GroupOptions {
  showRare: boolean;
  /** The keys a search matched; null when there is no search. */
  matchKeys: ReadonlySet<string> | null;
  sort: SortMode;
}

/** The catalogue's entries by category, in the display order, filtered and sorted as asked. */
export function groupCatalog(catalog: readonly TagCatalogEntry[], { showRare, matchKeys, sort }: GroupOptions): CategoryGroup[] {
  const groups = new Map<string, TagCatalogEntry[]>();
  for (const entry of catalog) {
    if (!showRare && entry.count <= 1) continue;
    if (matchKeys && !matchKeys.has(entry.tagKey)) continue;
    const list = groups.get(entry.category);
    if (list) list.push(entry);
    else groups.set(entry.category, [entry]);
  }
  const rank = (category: string) => {
    const at = CATEGORY_ORDER.indexOf(category);
    return at < 0 ? CATEGORY_ORDER.length : at;
  };
  return [...groups]
    .sort(([a], [b]) => rank(a) - rank(b) || (rank(a) === CATEGORY_ORDER.length ? a.localeCompare(b) : 0))
    .map(([category, entries]) => ({
      category,
      entries: sort === "name" ? [...entries].sort((x, y) => x.tagEn.localeCompare(y.tagEn)) : entries,
    }));
}

/** Every category but the one with the most tags (the first met among equals). */
export function foldedByDefault(catalog: readonly TagCatalogEntry[]): Set<string> {
  const counts = new Map<string, number>();
  for (const entry of catalog) counts.set(entry.category, (counts.get(entry.category) ?? 0) + 1);
  let largest: string | null = null;
  for (const [category, count] of counts) if (largest === null || count > counts.get(largest)!) largest = category;
  return new Set([...counts.keys()].filter((category) => category !== largest));
}

/** Rows a group shows and the step of its "Show more" button (0: no button). */
export function groupPaging(size: number, recorded: number, folded: boolean): { shown: number; next: number } {
  if (folded) return { shown: 0, next: 0 };
  const shown = Math.min(size, Math.max(recorded, PAGE_STEP));
  return { shown, next: Math.max(0, Math.min(PAGE_STEP, size - shown)) };
}

export function pageKeyOf(persona: string, search: string, sort: SortMode, showRare: boolean): string {
  return [persona, search.trim(), sort, String(showRare)].join("\u0000");
}

/** "1,234 tags", or "1 result" while searching, in the interface language. */
export function statusText(count: number, searching: boolean, locale: string, t: UiTexts): string {
  const texts = t.insightsScreen;
  return pluralText(
    locale,
    count,
    searching ? { one: texts.resultsOne, other: texts.resultsOther } : { one: texts.tagsOne, other: texts.tagsOther },
  );
}

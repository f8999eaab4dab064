// The status list's own view of rows it changed: overrides shown until the fetched row agrees,
// and an order frozen at the first edit so rows do not jump while the user works.
import type { TagTranslationStatusRow } from "../../ipc";

export type StatusOverride = Pick<TagTranslationStatusRow, "translatedText" | "source" | "status" | "previousText">;

/** Whether a fetched row now shows what the override promised. */
export function overrideAgrees(row: TagTranslationStatusRow, override: StatusOverride): boolean {
  if (override.status === "pending") return row.source !== "manual";
  return row.source === override.source && row.translatedText === override.translatedText;
}

export interface StatusListView {
  frozenOrder: string[] | null;
  overrides: ReadonlyMap<string, StatusOverride>;
  seen: ReadonlyMap<string, TagTranslationStatusRow>;
}

export const EMPTY_VIEW: StatusListView = { frozenOrder: null, overrides: new Map(), seen: new Map() };

/** A fetch arrived: remember its rows and drop the overrides it agrees with. */
export function takeFetchedRows(view: StatusListView, rows: readonly TagTranslationStatusRow[]): StatusListView {
  const seen = new Map(view.seen);
  const overrides = new Map(view.overrides);
  for (const row of rows) {
    seen.set(row.tagKey, row);
    const override = overrides.get(row.tagKey);
    if (override && overrideAgrees(row, override)) overrides.delete(row.tagKey);
  }
  return { ...view, seen, overrides };
}

/** The rows to show: the fetched ones, or the frozen order, each with its override applied. */
export function displayedRows(view: StatusListView, fetched: readonly TagTranslationStatusRow[]): TagTranslationStatusRow[] {
  const byKey = new Map(fetched.map((row) => [row.tagKey, row]));
  const base = view.frozenOrder
    ? view.frozenOrder.map((key) => byKey.get(key) ?? view.seen.get(key)).filter((row): row is TagTranslationStatusRow => row !== undefined)
    : fetched;
  return base.map((row) => {
    const override = view.overrides.get(row.tagKey);
    return override ? { ...row, ...override } : row;
  });
}

/** A change succeeded with an override: keep the shown rows, freeze their order, store the override. */
export function withOverride(
  view: StatusListView,
  shown: readonly TagTranslationStatusRow[],
  tagKey: string,
  override: StatusOverride,
): StatusListView {
  const seen = new Map(view.seen);
  for (const row of shown) seen.set(row.tagKey, row);
  const overrides = new Map(view.overrides);
  overrides.set(tagKey, override);
  return { frozenOrder: view.frozenOrder ?? shown.map((row) => row.tagKey), overrides, seen };
}

/** What an edit shows at once: the new text as the user's own, remembering what it replaced. */
export function manualOverride(row: TagTranslationStatusRow, text: string): StatusOverride {
  const previousText = row.source === "manual" ? row.previousText : row.status === "completed" ? row.translatedText : null;
  return { translatedText: text.trim(), source: "manual", status: "completed", previousText };
}

export const PENDING_OVERRIDE: StatusOverride = { translatedText: null, source: null, status: "pending", previousText: null };

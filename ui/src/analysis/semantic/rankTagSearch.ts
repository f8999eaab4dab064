// The ranking of tags for a search text: exact, prefix and substring matches on the tag or its
// translation, plus similarity of meaning, plus a small bonus for frequent tags.
import { tagKeyOf } from "./vectors";

export interface TagSearchItem {
  tag: string;
  count?: number;
  category?: string;
}

export type MatchKind = "exact" | "prefix" | "substring" | "semantic";

export interface TagSearchHighlight {
  field: "tag" | "translation";
  /** UTF-16 offsets in the NFC form of that text. */
  start: number;
  end: number;
}

export interface TagSearchResult<Item extends TagSearchItem = TagSearchItem> {
  item: Item;
  tag: string;
  translation?: string;
  score: number;
  semantic: boolean;
  matchKind: MatchKind;
  highlight: TagSearchHighlight | null;
}

export interface RankOptions {
  /** Similarity per tag key. */
  semanticScores?: ReadonlyMap<string, number>;
  /** Translations keyed by the tag trimmed and lower-cased. */
  translations?: ReadonlyMap<string, string>;
  semanticFloor?: number;
  excludeTags?: readonly string[];
  maxSemanticResults?: number;
  maxResults?: number;
}

export const DEFAULT_SEMANTIC_FLOOR = 0.74;

// Ranking runs on every keystroke over the whole vocabulary: each item's normal forms are worked
// out once and kept with the item (items are plain records that callers do not change).
const forms = new WeakMap<object, { key: string; translationKey: string }>();
function formsOf(item: TagSearchItem) {
  let known = forms.get(item);
  if (known === undefined) {
    known = { key: tagKeyOf(item.tag), translationKey: item.tag.trim().toLowerCase() };
    forms.set(item, known);
  }
  return known;
}

const collator = new Intl.Collator();

// Equal scores and counts fall back to the tags' locale order; comparing strings that way is the
// costly part of sorting a whole vocabulary, so each item list is put in that order once and
// later sorts compare positions. Tags the locale counts as equal share a position.
const collationRanks = new WeakMap<readonly TagSearchItem[], Map<string, number>>();
function collationRanksOf(items: readonly TagSearchItem[]): Map<string, number> {
  let ranks = collationRanks.get(items);
  if (ranks === undefined) {
    const tags = [...new Set(items.map((item) => item.tag))].sort(collator.compare);
    ranks = new Map();
    let rank = 0;
    tags.forEach((tag, i) => {
      if (i > 0 && collator.compare(tags[i - 1], tag) !== 0) rank = i;
      ranks!.set(tag, rank);
    });
    collationRanks.set(items, ranks);
  }
  return ranks;
}

function formScore(form: string, q: string): number {
  if (form === "") return 0;
  if (form === q) return 1;
  if (form.startsWith(q)) return 0.6;
  return form.includes(q) ? 0.3 : 0;
}

function lexicalScore(text: string | undefined, q: string): number {
  return text === undefined ? 0 : formScore(tagKeyOf(text), q);
}

function highlightIn(text: string, q: string, field: "tag" | "translation"): TagSearchHighlight | null {
  const nfc = text.normalize("NFC");
  const leading = nfc.length - nfc.trimStart().length;
  const trimmed = nfc.trim();
  const lower = trimmed.toLowerCase();
  // Offsets into the lower-cased text would point elsewhere in the shown one.
  if (lower.length !== trimmed.length) return null;
  const at = lower.indexOf(q);
  return at < 0 ? null : { field, start: leading + at, end: leading + at + q.length };
}

function countBonus(count: number | undefined): number {
  return Math.min(0.15, Math.log2((count ?? 0) + 1) * 0.03);
}

// Score descending, then count descending, then locale order. A broad query matches most of the
// vocabulary, so the keys go into flat arrays and the sort compares numbers only.
function sortResults<Item extends TagSearchItem>(results: TagSearchResult<Item>[], items: readonly Item[]): TagSearchResult<Item>[] {
  const n = results.length;
  if (n < 2) return results;
  const ranks = collationRanksOf(items);
  const scores = new Float64Array(n);
  const counts = new Float64Array(n);
  const positions = new Float64Array(n);
  results.forEach((result, i) => {
    scores[i] = result.score;
    counts[i] = result.item.count ?? 0;
    positions[i] = ranks.get(result.tag)!;
  });
  const order = Array.from({ length: n }, (_, i) => i);
  order.sort((a, b) => scores[b] - scores[a] || counts[b] - counts[a] || positions[a] - positions[b]);
  return order.map((i) => results[i]);
}

export function rankTagSearch<Item extends TagSearchItem>(
  query: string,
  items: readonly Item[],
  options: RankOptions = {},
): TagSearchResult<Item>[] {
  const q = tagKeyOf(query);
  if (q === "") return [];
  const excluded = new Set((options.excludeTags ?? []).map(tagKeyOf));
  const floor = options.semanticFloor ?? DEFAULT_SEMANTIC_FLOOR;
  const results: TagSearchResult<Item>[] = [];
  for (const item of items) {
    const { key, translationKey } = formsOf(item);
    if (excluded.has(key)) continue;
    const translation = options.translations?.get(translationKey);
    const tagScore = formScore(key, q);
    const translationScore = lexicalScore(translation, q);
    const lexical = Math.max(tagScore, translationScore);
    const similarity = Math.max(0, options.semanticScores?.get(key) ?? 0);
    if (lexical === 0 && similarity < floor) continue;
    const semantic = lexical === 0;
    results.push({
      item,
      tag: item.tag,
      translation,
      score: similarity + lexical + countBonus(item.count),
      semantic,
      matchKind: semantic ? "semantic" : lexical >= 1 ? "exact" : lexical >= 0.6 ? "prefix" : "substring",
      highlight: semantic
        ? null
        : tagScore >= translationScore
          ? highlightIn(item.tag, q, "tag")
          : highlightIn(translation ?? "", q, "translation"),
    });
  }
  const sorted = sortResults(results, items);
  let kept = sorted;
  if (options.maxSemanticResults !== undefined) {
    let semanticLeft = options.maxSemanticResults;
    kept = sorted.filter((result) => !result.semantic || semanticLeft-- > 0);
  }
  return options.maxResults !== undefined ? kept.slice(0, options.maxResults) : kept;
}

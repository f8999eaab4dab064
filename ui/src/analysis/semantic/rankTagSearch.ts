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
  /** Similarity per item, in the items' order, 0 where there is none: the same as `semanticScores`, for callers that have it this way (it then wins). */
  itemScores?: ArrayLike<number>;
  /** Translations keyed by the tag trimmed and lower-cased. */
  translations?: ReadonlyMap<string, string>;
  semanticFloor?: number;
  excludeTags?: readonly string[];
  maxSemanticResults?: number;
  maxResults?: number;
}

export const DEFAULT_SEMANTIC_FLOOR = 0.74;

// Ranking runs on every keystroke over the whole vocabulary, so everything about an item list
// that does not depend on the query is worked out once per list (lists and their items are
// plain records that callers do not change; translation maps and score maps likewise).
interface PreparedList {
  keys: string[];
  /** The tag trimmed and lower-cased: the translation map's key. */
  translationKeys: string[];
  /** Leading white space of the tag's NFC form, or -1 where lower-casing changes its length (no highlight). */
  leads: Int32Array;
  bonuses: Float64Array;
  /** Item indices in the order equal scores keep: count descending, then the tags' locale order, then list order. */
  order: Uint32Array;
  /** Each item's place in `order`. */
  places: Uint32Array;
  /** Every count a number of at least 0: the bonus then never lifts a match past a better kind of match. */
  plainCounts: boolean;
  translated?: { map: ReadonlyMap<string, string>; texts: (string | undefined)[]; keys: string[]; leads: Int32Array };
  /** The similarities last ranked with, raised to 0; null when all are 0. */
  similar?: { from: ReadonlyMap<string, number> | ArrayLike<number>; values: Float64Array | null };
  /** Scratch per item, refilled by each ranking. */
  tagScores: Float64Array;
  translationScores: Float64Array;
  scores: Float64Array;
}

const collator = new Intl.Collator();
const prepared = new WeakMap<readonly TagSearchItem[], PreparedList>();

// A text's key (`tagKeyOf`) and where a highlight in it starts: after the leading white space of
// its NFC form, or nowhere (-1) when lower-casing changes the length, since offsets into the
// lower-cased text would then point elsewhere in the shown one.
function formsOf(text: string): { key: string; lead: number } {
  const nfc = text.normalize("NFC");
  const trimmed = nfc.trim();
  const key = trimmed.toLowerCase();
  return { key, lead: key.length === trimmed.length ? nfc.length - nfc.trimStart().length : -1 };
}

function countBonus(count: number | undefined): number {
  return Math.min(0.15, Math.log2((count ?? 0) + 1) * 0.03);
}

function prepare(items: readonly TagSearchItem[]): PreparedList {
  let list = prepared.get(items);
  if (list !== undefined) return list;
  const n = items.length;
  const keys = new Array<string>(n);
  const translationKeys = new Array<string>(n);
  const leads = new Int32Array(n);
  const counts = new Float64Array(n);
  const bonuses = new Float64Array(n);
  let plainCounts = true;
  for (let i = 0; i < n; i += 1) {
    const { tag, count } = items[i];
    const forms = formsOf(tag);
    keys[i] = forms.key;
    leads[i] = forms.lead;
    translationKeys[i] = tag.trim().toLowerCase();
    counts[i] = count ?? 0;
    bonuses[i] = countBonus(count);
    if (!(counts[i] >= 0)) plainCounts = false;
  }
  // Lists come ordered by count, so this sort mostly finds runs already in order.
  const byTie = Array.from({ length: n }, (_, i) => i);
  byTie.sort((a, b) => counts[b] - counts[a] || collator.compare(items[a].tag, items[b].tag) || a - b);
  const order = Uint32Array.from(byTie);
  const places = new Uint32Array(n);
  for (let j = 0; j < n; j += 1) places[order[j]] = j;
  list = {
    keys,
    translationKeys,
    leads,
    bonuses,
    order,
    places,
    plainCounts,
    tagScores: new Float64Array(n),
    translationScores: new Float64Array(n),
    scores: new Float64Array(n),
  };
  prepared.set(items, list);
  return list;
}

function translatedOf(list: PreparedList, map: ReadonlyMap<string, string>) {
  if (list.translated?.map !== map) {
    const texts = list.translationKeys.map((key) => map.get(key));
    const forms = texts.map((text) => (text === undefined ? { key: "", lead: -1 } : formsOf(text)));
    list.translated = { map, texts, keys: forms.map((f) => f.key), leads: Int32Array.from(forms, (f) => f.lead) };
  }
  return list.translated;
}

function similarOf(list: PreparedList, from: ReadonlyMap<string, number> | ArrayLike<number>): Float64Array | null {
  if (list.similar?.from !== from) {
    const values =
      "get" in from
        ? Float64Array.from(list.keys, (key) => Math.max(0, from.get(key) ?? 0))
        : Float64Array.from(list.keys, (_, i) => Math.max(0, from[i]));
    // Similarities that are all 0 change no score: the ranking then takes its path for letters only.
    list.similar = { from, values: values.every((value) => value === 0) ? null : values };
  }
  return list.similar.values;
}

/** The item keys a list is ranked under (each tag's `tagKeyOf`), worked out once per list. */
export function tagKeysOf(items: readonly TagSearchItem[]): readonly string[] {
  return prepare(items).keys;
}

function formScore(form: string, q: string): number {
  if (form === "") return 0;
  if (form === q) return 1;
  if (form.startsWith(q)) return 0.6;
  return form.includes(q) ? 0.3 : 0;
}

// Score descending, then the list's tie order.
function comesBefore(list: PreparedList, a: number, b: number): boolean {
  const { scores, places } = list;
  return scores[a] > scores[b] || (scores[a] === scores[b] && places[a] < places[b]);
}

function sortHits(list: PreparedList, hits: number[]): number[] {
  const { scores, places } = list;
  return hits.sort((a, b) => scores[b] - scores[a] || places[a] - places[b]);
}

// Hits already in the tie order, put in score order without a comparison callback (a broad query
// with meaning scores sorts most of the vocabulary): a radix sort on the scores' bits, which
// keeps hits of equal score in the order they came.
let digitCounts: Int32Array | null = null;
const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

function orderByScore(list: PreparedList, hits: number[]): number[] {
  const { scores } = list;
  const m = hits.length;
  if (m < 2) return hits;
  if (!LITTLE_ENDIAN) return sortHits(list, hits);
  // Each key is the negated score (best first) as a 64-bit pattern whose unsigned order is its
  // numeric order: the sign bit set on positives, every bit turned on negatives.
  const keys = new Float64Array(m);
  const words = new Uint32Array(keys.buffer);
  for (let k = 0; k < m; k += 1) {
    keys[k] = -scores[hits[k]] + 0; // + 0 makes -0 plain 0, its equal
    const high = words[2 * k + 1];
    if (high & 0x80000000) {
      words[2 * k] = ~words[2 * k];
      words[2 * k + 1] = ~high;
    } else words[2 * k + 1] = high | 0x80000000;
  }
  const counts = (digitCounts ??= new Int32Array(0x10000));
  let from = new Int32Array(m);
  let to = new Int32Array(m);
  for (let k = 0; k < m; k += 1) from[k] = k;
  // Sixteen bits a pass, lowest first; a pass where every key has the same digit moves nothing.
  for (let pass = 0; pass < 4; pass += 1) {
    const word = pass >> 1;
    const shift = (pass & 1) * 16;
    counts.fill(0);
    for (let k = 0; k < m; k += 1) counts[(words[2 * k + word] >>> shift) & 0xffff] += 1;
    if (counts[(words[word] >>> shift) & 0xffff] === m) continue;
    let sum = 0;
    for (let d = 0; d < 0x10000; d += 1) {
      const count = counts[d];
      counts[d] = sum;
      sum += count;
    }
    for (let j = 0; j < m; j += 1) {
      const k = from[j];
      to[counts[(words[2 * k + word] >>> shift) & 0xffff]++] = k;
    }
    [from, to] = [to, from];
  }
  const out = new Array<number>(m);
  for (let j = 0; j < m; j += 1) out[j] = hits[from[j]];
  return out;
}

// The first k hits in ranking order: a short list kept in order while the hits go by, where
// sorting them all would cost more.
function firstHits(list: PreparedList, hits: number[], k: number): number[] {
  if (k <= 0) return [];
  if (k >= hits.length || k > 64) return orderByScore(list, hits).slice(0, k);
  const kept: number[] = [];
  for (const hit of hits) {
    if (kept.length === k && !comesBefore(list, hit, kept[k - 1])) continue;
    let at = kept.length === k ? k - 1 : kept.length;
    while (at > 0 && comesBefore(list, hit, kept[at - 1])) {
      kept[at] = kept[at - 1];
      at -= 1;
    }
    kept[at] = hit;
  }
  return kept;
}

function merge(list: PreparedList, a: number[], b: number[]): number[] {
  if (b.length === 0) return a;
  if (a.length === 0) return b;
  const out = new Array<number>(a.length + b.length);
  let i = 0;
  let j = 0;
  let k = 0;
  while (i < a.length && j < b.length) out[k++] = comesBefore(list, b[j], a[i]) ? b[j++] : a[i++];
  while (i < a.length) out[k++] = a[i++];
  while (j < b.length) out[k++] = b[j++];
  return out;
}

export function rankTagSearch<Item extends TagSearchItem>(
  query: string,
  items: readonly Item[],
  options: RankOptions = {},
): TagSearchResult<Item>[] {
  const q = tagKeyOf(query);
  if (q === "") return [];
  const list = prepare(items);
  const { keys, order, bonuses, tagScores, translationScores, scores } = list;
  const excluded = options.excludeTags?.length ? new Set(options.excludeTags.map(tagKeyOf)) : null;
  const floor = options.semanticFloor ?? DEFAULT_SEMANTIC_FLOOR;
  const translated = options.translations && options.translations.size > 0 ? translatedOf(list, options.translations) : null;
  const scored = options.itemScores ?? options.semanticScores;
  const similar = scored === undefined ? null : similarOf(list, scored);

  // The hits are gathered in the tie order, so hits of equal score are already in place.
  let lexicalHits: number[] = [];
  let semanticHits: number[] = [];
  let unordered = false;
  for (let j = 0; j < order.length; j += 1) {
    const i = order[j];
    const key = keys[i];
    if (excluded !== null && excluded.has(key)) continue;
    const tagScore = formScore(key, q);
    const translationScore = translated === null ? 0 : formScore(translated.keys[i], q);
    const lexical = tagScore > translationScore ? tagScore : translationScore;
    const similarity = similar === null ? 0 : similar[i];
    if (lexical === 0 && similarity < floor) continue;
    tagScores[i] = tagScore;
    translationScores[i] = translationScore;
    const score = similarity + lexical + bonuses[i];
    scores[i] = score;
    if (score !== score) unordered = true;
    (lexical === 0 ? semanticHits : lexicalHits).push(i);
  }

  const maxSemantic = options.maxSemanticResults;
  const maxResults = options.maxResults;
  // How many of each kind can be in the answer (the cut itself is the slice's, below).
  const limit = maxResults !== undefined && maxResults >= 0 ? Math.ceil(maxResults) : Infinity;
  const semanticLimit = maxSemantic === undefined ? Infinity : maxSemantic > 0 ? Math.ceil(maxSemantic) : 0;
  let ranked: number[];
  if (unordered) {
    // A score that is not a number (from a count or similarity that is not one) orders nothing:
    // then one sort of all hits by the rule's comparison, with no shortcuts.
    ranked = sortHits(list, lexicalHits.concat(semanticHits));
    if (maxSemantic !== undefined) {
      let semanticLeft = maxSemantic;
      ranked = ranked.filter((i) => !(tagScores[i] === 0 && translationScores[i] === 0) || semanticLeft-- > 0);
    }
  } else {
    if (similar === null && list.plainCounts) {
      // Scores are then the kind of match plus a bonus that follows the count and stays below the
      // gap between two kinds: exact, prefix and substring matches each stay in the tie order.
      const byKind: number[][] = [[], [], []];
      for (const i of lexicalHits) {
        const lexical = Math.max(tagScores[i], translationScores[i]);
        byKind[lexical >= 1 ? 0 : lexical >= 0.6 ? 1 : 2].push(i);
      }
      lexicalHits = byKind[0].concat(byKind[1], byKind[2]);
      if (lexicalHits.length > limit) lexicalHits.length = limit;
    } else lexicalHits = firstHits(list, lexicalHits, Math.min(limit, lexicalHits.length));
    semanticHits = firstHits(list, semanticHits, Math.min(semanticLimit, limit, semanticHits.length));
    ranked = merge(list, lexicalHits, semanticHits);
  }
  if (maxResults !== undefined) ranked = ranked.slice(0, maxResults);

  const results = new Array<TagSearchResult<Item>>(ranked.length);
  for (let k = 0; k < ranked.length; k += 1) {
    const i = ranked[k];
    const tagScore = tagScores[i];
    const translationScore = translationScores[i];
    const lexical = tagScore > translationScore ? tagScore : translationScore;
    const semantic = lexical === 0;
    const translation = translated === null ? undefined : translated.texts[i];
    let highlight: TagSearchHighlight | null = null;
    if (!semantic) {
      const inTag = tagScore >= translationScore;
      const lead = inTag ? list.leads[i] : translated!.leads[i];
      if (lead >= 0) {
        const at = lead + (inTag ? keys[i] : translated!.keys[i]).indexOf(q);
        highlight = { field: inTag ? "tag" : "translation", start: at, end: at + q.length };
      }
    }
    results[k] = {
      item: items[i],
      tag: items[i].tag,
      translation,
      score: scores[i],
      semantic,
      matchKind: semantic ? "semantic" : lexical >= 1 ? "exact" : lexical >= 0.6 ? "prefix" : "substring",
      highlight,
    };
  }
  return results;
}

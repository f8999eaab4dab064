// @vitest-environment node
import { describe, expect, it } from "vitest";
import { rankTagSearch, type RankOptions, type TagSearchItem } from "./rankTagSearch";
import { decodeEmbedding, encodeEmbedding, rankBySimilarity, similarityScores, TagVectors } from "./vectors";

const items = (...tags: string[]): TagSearchItem[] => tags.map((tag) => ({ tag, count: 1 }));
const scores = (entries: Record<string, number>) => new Map(Object.entries(entries));

describe("rankTagSearch", () => {
  it("scores exact, prefix and substring matches with the count bonus", () => {
    const results = rankTagSearch("Red", items("bored", "red dress", "red"));
    expect(results.map((r) => [r.tag, r.matchKind, r.score.toFixed(2), r.semantic])).toEqual([
      ["red", "exact", "1.03", false],
      ["red dress", "prefix", "0.63", false],
      ["bored", "substring", "0.33", false],
    ]);
    expect(results[2].highlight).toEqual({ field: "tag", start: 2, end: 5 });
  });

  it.each([
    [0, 0],
    [1, 0.03],
    [31, 0.15],
    [1000, 0.15],
  ])("gives a tag of count %i the bonus %f", (count, bonus) => {
    const [result] = rankTagSearch("cat", [{ tag: "cat", count }]);
    expect(result.score - 1).toBeCloseTo(bonus, 10);
  });

  it.each([
    [0.73, []],
    [0.74, [["scarlet", "semantic", "0.77"]]],
    [-0.9, []],
  ])("keeps a meaning-only match of similarity %f only from the floor on", (similarity, expected) => {
    const results = rankTagSearch("red", items("scarlet"), { semanticScores: scores({ scarlet: similarity }) });
    expect(results.map((r) => [r.tag, r.matchKind, r.score.toFixed(2)])).toEqual(expected);
    expect(results.every((r) => r.highlight === null)).toBe(true);
  });

  it("highlights the translation when only it matches, else the better of the two", () => {
    const translations = new Map([
      ["scarlet", "rot"],
      ["rotor", "rot"],
      ["rot", "rotor"],
    ]);
    const results = rankTagSearch("rot", items("scarlet", "rotor", "rot"), { translations });
    const byTag = Object.fromEntries(results.map((r) => [r.tag, r.highlight]));
    expect(byTag).toEqual({
      scarlet: { field: "translation", start: 0, end: 3 },
      rotor: { field: "translation", start: 0, end: 3 },
      rot: { field: "tag", start: 0, end: 3 },
    });
  });

  it("matches a tag whose lower case changes its length but does not highlight it", () => {
    const [result] = rankTagSearch("stanbul", items("İstanbul"));
    expect(result.matchKind).toBe("substring");
    expect(result.highlight).toBeNull();
  });

  it("orders equal scores by count, then by the tags' locale order", () => {
    const list = [
      { tag: "xb", count: 1 },
      { tag: "Xa", count: 1 },
      { tag: "xc", count: 1 },
      { tag: "xd", count: 3 },
    ];
    expect(rankTagSearch("x", list).map((r) => r.tag)).toEqual(["xd", "Xa", "xb", "xc"]);
  });

  it("excludes tags in any casing and gives nothing for a blank query", () => {
    expect(rankTagSearch("red", items("red dress", "red"), { excludeTags: [" Red Dress "] }).map((r) => r.tag)).toEqual(["red"]);
    expect(rankTagSearch("  ", items("red"))).toEqual([]);
  });

  it("keeps every lexical result and only the best meaning-only ones", () => {
    const semanticTags = Array.from({ length: 20 }, (_, i) => `tag ${String(i).padStart(2, "0")}`);
    const semanticScores = scores(Object.fromEntries(semanticTags.map((tag, i) => [tag, 0.8 + i * 0.01])));
    const results = rankTagSearch("zed", [...items(...semanticTags), { tag: "zed", count: 1 }, { tag: "zeds", count: 1 }], {
      semanticScores,
      maxSemanticResults: 8,
    });
    expect(results.filter((r) => r.semantic).map((r) => r.tag)).toEqual(semanticTags.slice(12).reverse());
    expect(results.map((r) => r.tag).slice(0, 2)).toEqual(["zed", "tag 19"]);
    expect(results).toHaveLength(10);
    expect(rankTagSearch("zed", items("zed", "zeds", "zedz"), { maxResults: 2 })).toHaveLength(2);
  });
});

describe("tag vectors", () => {
  it("round-trips through the store's byte form and refuses rows that cannot hold dim floats", () => {
    expect(encodeEmbedding([1])).toEqual([0, 0, 128, 63]);
    expect(Array.from(decodeEmbedding(encodeEmbedding([0.5, -2]), 2) ?? [])).toEqual([0.5, -2]);
    for (const [bytes, dim] of [
      [[0, 0, 128], 1],
      [[0, 0, 128, 63], 0],
      [[0, 0, 128, 63], 1.5],
      [[0, 0, 128, 63], -1],
    ] as const)
      expect(decodeEmbedding(bytes, dim)).toBeNull();
  });

  it("keeps vectors as matrix rows that read back and score as the separate arrays did", () => {
    const unit = (seed: number, dim = 7) => Float32Array.from({ length: dim }, (_, i) => Math.sin(seed * 31 + i * 7));
    const vectors = new TagVectors();
    const plain = new Map<string, Float32Array>();
    for (let n = 0; n < 40; n += 1) {
      // Rows come in as stored bytes and as vectors; one of another length is kept apart.
      const vector = unit(n, n === 5 ? 3 : 7);
      if (n % 2 === 0) expect(vectors.setBytes(`tag ${n}`, encodeEmbedding(vector), vector.length)).toBe(true);
      else vectors.set(`tag ${n}`, vector);
      plain.set(`tag ${n}`, vector);
    }
    vectors.set("tag 3", unit(99));
    plain.set("tag 3", unit(99));
    expect(vectors.setBytes("short", [0, 0, 128], 1)).toBe(false);
    expect(vectors.size).toBe(40);
    expect([...vectors.keys()].sort()).toEqual([...plain.keys()].sort());
    for (const [key, vector] of plain) expect(vectors.get(key)).toEqual(vector);
    const query = unit(1000);
    const scores = vectors.scores(query, [...plain.keys(), "missing"]);
    expect(scores).toEqual(similarityScores(query, plain));
    expect(scores.has("missing")).toBe(false);

    // In a list's order, 0 for a key without a vector, and still right once rows are added to
    // the matrix or a key's vector changes length.
    const keys = ["missing", ...[...plain.keys()].reverse(), "tag 0", "late"];
    const inOrder = () => Array.from(keys, (key) => (plain.has(key) ? similarityScores(query, plain).get(key) : 0));
    expect(Array.from(vectors.scoresOf(query, keys))).toEqual(inOrder());
    expect(Array.from(vectors.scoresOf(query, keys.slice(0, 5)))).toEqual(inOrder().slice(0, 5));
    for (const [key, vector] of [
      ["late", unit(7)],
      ["tag 9", unit(8, 3)],
    ] as const) {
      vectors.set(key, vector);
      plain.set(key, vector);
      expect(Array.from(vectors.scoresOf(query, keys))).toEqual(inOrder());
    }
  });

  it("ranks by dot product, best first", () => {
    const vectors = new Map([
      ["a", [1, 0]],
      ["b", [0.6, 0.8]],
      ["c", [0, 1]],
    ]);
    expect(rankBySimilarity([0, 1], vectors, 2)).toEqual([
      ["c", 1],
      ["b", 0.8],
    ]);
  });
});

// The ranking as its rule reads, one item at a time and one sort: the fast paths (matches kept
// in kind order, the best few picked out, the radix sort) must give exactly its answers.
function rankByTheRule(query: string, list: readonly TagSearchItem[], options: RankOptions = {}) {
  const form = (text: string) => text.normalize("NFC").trim().toLowerCase();
  const lexical = (text: string | undefined, q: string) => {
    const f = text === undefined ? "" : form(text);
    return f === "" ? 0 : f === q ? 1 : f.startsWith(q) ? 0.6 : f.includes(q) ? 0.3 : 0;
  };
  const q = form(query);
  if (q === "") return [];
  const excluded = new Set((options.excludeTags ?? []).map(form));
  const collator = new Intl.Collator();
  const rows = list.flatMap((item, index) => {
    if (excluded.has(form(item.tag))) return [];
    const translation = options.translations?.get(item.tag.trim().toLowerCase());
    const best = Math.max(lexical(item.tag, q), lexical(translation, q));
    const similarity = Math.max(0, options.semanticScores?.get(form(item.tag)) ?? 0);
    if (best === 0 && similarity < (options.semanticFloor ?? 0.74)) return [];
    const score = similarity + best + Math.min(0.15, Math.log2((item.count ?? 0) + 1) * 0.03);
    return [{ tag: item.tag, score, semantic: best === 0, count: item.count ?? 0, index }];
  });
  rows.sort((a, b) => b.score - a.score || b.count - a.count || collator.compare(a.tag, b.tag) || a.index - b.index);
  let semanticLeft = options.maxSemanticResults ?? Infinity;
  const kept = rows.filter((row) => !row.semantic || semanticLeft-- > 0).map(({ tag, score, semantic }) => ({ tag, score, semantic }));
  return options.maxResults === undefined ? kept : kept.slice(0, options.maxResults);
}

describe("rankTagSearch against its rule", () => {
  // A small random source, so that a failing case can be replayed.
  let state = 11;
  const random = () => (state = (state * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
  const pick = <T>(from: readonly T[]) => from[Math.floor(random() * from.length)];
  const words = ["red", "Red", "red dress", " bored ", "İstanbul", "stan", "rot", "re", "Ärger", "a\u0308rger", "x", ""];

  it.each([
    ["short lists", 400, 12],
    ["long lists, where the best few are picked out and broad matches radix-sorted", 12, 300],
  ])("gives the rule's answers on %s", (_, lists, size) => {
    for (let n = 0; n < lists; n += 1) {
      const list = Array.from({ length: 1 + Math.floor(random() * size) }, () => ({
        tag: `${pick(words)} ${pick(words)}`,
        count: random() < 0.1 ? undefined : random() < 0.05 ? -0.5 : Math.floor(random() * 40),
      }));
      const keys = list.map((item) => item.tag.normalize("NFC").trim().toLowerCase());
      const options: RankOptions = {
        // Scores rounded to tenths tie often; the rest spread out.
        semanticScores: new Map(
          keys.filter(() => random() < 0.7).map((key) => [key, random() < 0.5 ? Math.round(random() * 10) / 10 : random() * 1.2 - 0.2]),
        ),
        translations: new Map(list.filter(() => random() < 0.3).map((item) => [item.tag.trim().toLowerCase(), pick(words)])),
        excludeTags: random() < 0.3 ? [pick(words)] : undefined,
        maxSemanticResults: random() < 0.5 ? Math.floor(random() * 5) : undefined,
        maxResults: random() < 0.4 ? Math.floor(random() * 100) : undefined,
        semanticFloor: random() < 0.2 ? pick([0, 0.3, 0.9]) : undefined,
      };
      if (random() < 0.3) options.semanticScores = undefined;
      // The same similarities in the items' order, as the search hands them over.
      const byKey = options.semanticScores;
      const itemScores = byKey && random() < 0.5 ? Float64Array.from(keys, (key) => byKey.get(key) ?? 0) : undefined;
      for (const query of ["re", "Red", "e", "stan", "x", "ärger"])
        expect(
          rankTagSearch(query, list, { ...options, itemScores }).map(({ tag, score, semantic }) => ({ tag, score, semantic })),
        ).toEqual(rankByTheRule(query, list, options));
    }
  });
});

// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { TagCatalogEntry } from "../../ipc";
import { en } from "../../i18n/tables/en";
import { es } from "../../i18n/tables/es";
import { ja } from "../../i18n/tables/ja";
import { foldedByDefault, groupCatalog, groupPaging, pageKeyOf, statusText } from "./tagInsightsList";

const entry = (tagEn: string, category: string, count: number): TagCatalogEntry => ({
  tagKey: tagEn.toLowerCase(),
  tagEn,
  category,
  count,
});

const catalog = [
  entry("smile", "EXPRESSION", 9),
  entry("woman", "SUBJECT", 5),
  entry("Zebra", "ZOO", 4),
  entry("alpaca", "AARDVARK", 3),
  entry("bob", "HAIR_STYLE", 3),
  entry("Apron", "SUBJECT", 2),
  entry("once", "SUBJECT", 1),
];

describe("groupCatalog", () => {
  it.each([
    [
      "rare tags hidden, by frequency",
      { showRare: false, matchKeys: null, sort: "frequency" as const },
      "SUBJECT:woman,Apron HAIR_STYLE:bob EXPRESSION:smile AARDVARK:alpaca ZOO:Zebra",
    ],
    [
      "rare tags shown, by name",
      { showRare: true, matchKeys: null, sort: "name" as const },
      "SUBJECT:Apron,once,woman HAIR_STYLE:bob EXPRESSION:smile AARDVARK:alpaca ZOO:Zebra",
    ],
    [
      "a search's matches only",
      { showRare: false, matchKeys: new Set(["woman", "once", "smile"]), sort: "frequency" as const },
      "SUBJECT:woman EXPRESSION:smile",
    ],
  ])("%s", (_, options, expected) => {
    const groups = groupCatalog(catalog, options);
    expect(groups.map((g) => `${g.category}:${g.entries.map((e) => e.tagEn).join(",")}`).join(" ")).toBe(expected);
  });
});

describe("list paging and folding", () => {
  it.each([
    [130, 0, false, { shown: 50, next: 50 }],
    [130, 100, false, { shown: 100, next: 30 }],
    [130, 130, false, { shown: 130, next: 0 }],
    [20, 0, false, { shown: 20, next: 0 }],
    [130, 100, true, { shown: 0, next: 0 }],
  ])("a group of %i with %i recorded (folded %s) shows %o", (size, recorded, folded, expected) => {
    expect(groupPaging(size, recorded, folded)).toEqual(expected);
  });

  it("keeps open only the category with the most tags, the first among equals", () => {
    expect([...foldedByDefault(catalog)].sort()).toEqual(["AARDVARK", "EXPRESSION", "HAIR_STYLE", "ZOO"]);
    expect([...foldedByDefault([entry("a", "X", 1), entry("b", "Y", 1)])]).toEqual(["Y"]);
  });

  it.each([
    [1234, false, "1,234 tags"],
    [1, true, "1 result"],
    [0, false, "0 tags"],
    [2, true, "2 results"],
  ])("counts %i (searching %s) as %s", (count, searching, text) => expect(statusText(count, searching, "en", en)).toBe(text));

  it("counts in the interface language", () => {
    expect(statusText(1234, false, "es", es)).toBe("1234 etiquetas");
    expect(statusText(12345, true, "es", es)).toBe("12.345 resultados");
    expect(statusText(3, false, "ja", ja)).toBe("タグ 3 件");
  });

  it("keys pages by persona, trimmed search, sort and the rare switch", () => {
    expect(pageKeyOf("p", " red ", "name", true)).toBe(pageKeyOf("p", "red", "name", true));
    expect(pageKeyOf("p", "red", "name", true)).not.toBe(pageKeyOf("p", "red", "name", false));
  });
});

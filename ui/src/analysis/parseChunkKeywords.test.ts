// @vitest-environment node
import { describe, expect, it } from "vitest";
import cases from "../../../tests/fixtures/tag_rule_cases.json";
import { parseChunkKeywords, tagKeyOf, trimTagPunctuation } from "./parseChunkKeywords";

interface TagRuleCase {
  name: string;
  text: string;
  tags: { key: string; tag: string }[];
}

describe("tag rule (shared cases with the store)", () => {
  it.each(cases as TagRuleCase[])("$name", ({ text, tags }) => {
    expect(parseChunkKeywords(text)).toEqual(tags.map((t) => t.tag));
    // The store writes these keys; the page must derive the very same ones.
    expect(tags.map((t) => tagKeyOf(t.tag))).toEqual(tags.map((t) => t.key));
  });
});

describe("parseChunkKeywords", () => {
  it("stays linear on long runs of white space and marks", () => {
    const text = `${" ".repeat(200_000)}x${".".repeat(200_000)}, ${"a ".repeat(100_000)}`;
    const started = performance.now();
    const tags = parseChunkKeywords(text);
    expect(tags[0]).toBe("x");
    expect(tags).toHaveLength(2);
    expect(performance.now() - started).toBeLessThan(1000);
  });

  it("trims marks without touching the white space they covered", () => {
    expect(trimTagPunctuation("?! a !?")).toBe(" a ");
    expect(trimTagPunctuation(".;:!?")).toBe("");
  });
});

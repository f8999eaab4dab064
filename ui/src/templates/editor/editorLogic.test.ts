// @vitest-environment node
import { describe, expect, it } from "vitest";
import { appendPastedTags, editorTagsFromTemplate, insertAfterCategory, templateTagsFromEditor, type EditorTag } from "./editorLogic";

const tag = (text: string, category?: string): EditorTag => (category === undefined ? { id: text, text } : { id: text, text, category });
const texts = (tags: readonly EditorTag[]) => tags.map((entry) => entry.text);

describe("insertAfterCategory", () => {
  it.each([
    [
      "after the last tag of its category",
      [tag("A", "SUBJECT"), tag("B", "STYLE_MEDIUM"), tag("C", "SUBJECT")],
      "SUBJECT",
      ["A", "B", "C", "new"],
    ],
    ["between two categories", [tag("A", "SUBJECT"), tag("B", "STYLE_MEDIUM")], "SUBJECT", ["A", "new", "B"]],
    ["at the end for a category without tags", [tag("A", "SUBJECT")], "HAIR_STYLE", ["A", "new"]],
    [
      "after the uncategorised tags, an empty category counting as none",
      [tag("x"), tag("y", ""), tag("B", "SUBJECT")],
      undefined,
      ["x", "y", "new", "B"],
    ],
  ])("puts the tag %s", (_, tags, category, expected) => {
    expect(texts(insertAfterCategory(tags, tag("new", category)))).toEqual(expected);
  });
});

describe("appendPastedTags", () => {
  it("appends each non-empty piece without a category and counts them", () => {
    const { tags, added } = appendPastedTags([tag("A", "SUBJECT")], "red hair, , {mood}");
    expect(added).toBe(2);
    expect(tags.map(({ text, category }) => ({ text, category }))).toEqual([
      { text: "A", category: "SUBJECT" },
      { text: "red hair", category: undefined },
      { text: "{mood}", category: undefined },
    ]);
    expect(new Set(tags.map((entry) => entry.id)).size).toBe(3);
    expect(appendPastedTags([], " ,, ").added).toBe(0);
  });

  it("round-trips stored tags, nulls becoming absent and back", () => {
    const stored = [
      { text: "a", category: null, translation: null },
      { text: "b", category: "SUBJECT", translation: "비" },
    ];
    expect(templateTagsFromEditor(editorTagsFromTemplate(stored))).toEqual(stored);
  });
});

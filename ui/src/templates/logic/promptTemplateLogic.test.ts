// @vitest-environment node
import { describe, expect, it } from "vitest";
import { trimTagWhitespace } from "../../analysis/parseChunkKeywords";
import {
  applyWordJoiner,
  basketItemsFromTemplate,
  compileBasket,
  compileDisplayTags,
  defaultTemplateTitle,
  dropTargetCategory,
  extractVariableNames,
  isVariableSlot,
  mergeBasketItems,
  moveItemToCategory,
  normalizeTagWhitespace,
  parsePromptText,
  splitVariableSegments,
  substituteVariables,
  templateTagsFromBasket,
  variableSlotName,
  type BasketItem,
} from "./promptTemplateLogic";

const item = (text: string, category?: string, id = text): BasketItem => (category === undefined ? { id, text } : { id, text, category });
const texts = (items: readonly { text: string }[]) => items.map((entry) => entry.text);

describe("placeholders and slots", () => {
  it("extracts each name once, in order, skipping blank names and matching exactly", () => {
    expect(extractVariableNames([{ text: "{a} and {b}" }, { text: "{ a }" }, { text: "{}" }, { text: "{ }" }, { text: "{B}" }])).toEqual([
      "a",
      "b",
      "B",
    ]);
    expect(extractVariableNames([{ text: "{{a}}" }, { text: "{a{b}}" }])).toEqual(["a", "b"]);
  });

  it.each([
    ["{character}", true, "character"],
    ["  { mood } ", true, "mood"],
    ["{ }", true, ""],
    ["portrait of {character}", false, null],
    ["{a}{b}", false, null],
    ["plain", false, null],
  ])("%j is a slot: %s (name %j)", (text, slot, name) => {
    expect(isVariableSlot(text)).toBe(slot);
    expect(variableSlotName(text)).toBe(name);
  });

  it("fills placeholders whose trimmed value is not blank and keeps the rest as written", () => {
    expect(texts(substituteVariables([{ text: "a {x} b {y}" }, { text: "{ z }" }], { x: " 1 ", y: "", z: "  " }))).toEqual([
      "a 1 b {y}",
      "{ z }",
    ]);
  });

  it.each([
    ["", [{ text: "", isVariable: false }]],
    [
      "a {x} b",
      [
        { text: "a ", isVariable: false },
        { text: "x", isVariable: true },
        { text: " b", isVariable: false },
      ],
    ],
    [
      "{ x }{y}",
      [
        { text: "x", isVariable: true },
        { text: "y", isVariable: true },
      ],
    ],
  ])("splits %j into segments", (text, segments) => {
    expect(splitVariableSegments(text)).toEqual(segments);
  });
});

describe("titles, pasted text and loading", () => {
  it.each([
    [["{x}", "  ", "cat", "dog", "sun"], "cat · dog"],
    [["{x}", "{y}"], "{x} · {y}"],
    [[], "New Template"],
    [["  "], "New Template"],
  ])("titles %j as %j", (items, title) => {
    expect(defaultTemplateTitle(items.map((text) => ({ text })))).toBe(title);
  });

  it("splits pasted text at every comma, braces included, keeping duplicates", () => {
    expect(parsePromptText("cinematic portrait of {character}, golden hour lighting, 35mm lens, {mood}")).toHaveLength(4);
    expect(parsePromptText(" red hair, , {a, b}, red hair ,")).toEqual(["red hair", "{a", "b}", "red hair"]);
  });

  it("appends only tags whose key is new to the basket, and overwrites when asked", () => {
    const existing = [item("CAT ")];
    const incoming = [item("cat"), item("Cat"), item("dog"), item("dog", undefined, "dog2")];
    expect(texts(mergeBasketItems(existing, incoming, "append"))).toEqual(["CAT ", "dog", "dog"]);
    expect(texts(mergeBasketItems(existing, incoming, "overwrite"))).toEqual(["cat", "Cat", "dog", "dog"]);
  });

  it("loads a template with inline placeholders filled and slots left unfilled, with fresh ids", () => {
    const tags = [
      { text: "portrait of {character}", category: "SUBJECT", translation: "x" },
      { text: "{character}", category: null, translation: null },
    ];
    const items = basketItemsFromTemplate(tags, { character: "dragon" });
    expect(items.map(({ text, category }) => ({ text, category }))).toEqual([
      { text: "portrait of dragon", category: "SUBJECT" },
      { text: "{character}", category: undefined },
    ]);
    expect(items[0].id).not.toBe(items[1].id);
    expect("category" in items[1]).toBe(false);
  });

  it("saves basket items as template tags with their translations by tag key", () => {
    expect(templateTagsFromBasket([item(" Red Hair", "HAIR_STYLE"), item("x")], new Map([["red hair", "빨간 머리"]]))).toEqual([
      { text: " Red Hair", category: "HAIR_STYLE", translation: "빨간 머리" },
      { text: "x", category: null, translation: null },
    ]);
  });
});

describe("the compiled prompt", () => {
  const basket = [
    item("portrait", "SUBJECT"),
    item("red hair", "HAIR_STYLE"),
    item("  soft\nlight ", "LIGHTING_COLOR"),
    item("smile"),
    item("blue eyes", "FACIAL_FEATURES"),
  ];

  it.each([
    ["space", "portrait, red hair, blue eyes, soft light, smile"],
    ["underscore", "portrait, red_hair, blue_eyes, soft_light, smile"],
    ["hyphen", "portrait, red-hair, blue-eyes, soft-light, smile"],
  ] as const)("orders by tier and joins words with %s", (joiner, prompt) => {
    expect(compileBasket(basket, {}, joiner)).toBe(prompt);
  });

  it.each([
    [
      "an unknown key and no category form two tier-5 groups in order of appearance",
      [item("a", "ZED"), item("b"), item("c", "ZED")],
      {},
      "a, c, b",
    ],
    ["a slot stands for its trimmed value", [item("{character}")], { character: "  baby dragon " }, "baby dragon"],
    ["a slot with a blank value stays", [item("{character}")], { character: " " }, "{character}"],
    ["inline placeholders are never filled", [item("portrait of {character}")], { character: "x" }, "portrait of {character}"],
    ["blank items are left out; duplicates stay", [item(" \n "), item("a", "X", "1"), item("a", "X", "2")], {}, "a, a"],
    ["{ } is never filled", [item("{ }")], { "": "x" }, "{ }"],
    ["an empty basket", [], {}, ""],
  ])("%s", (_, items, values, prompt) => {
    expect(compileBasket(items, values, "space")).toBe(prompt);
  });

  it.each([
    ["a next-line character between words", "red\u0085hair", "red hair", "red_hair"],
    ["next-line characters at the ends", "\u0085red hair\u0085", "red hair", "red_hair"],
    ["a byte-order mark and ideographic spaces", "\ufeffred\u3000\u00a0hair\ufeff", "red hair", "red_hair"],
  ])("treats %s as the tag rule does", (_, text, normal, joined) => {
    expect(normalizeTagWhitespace(text)).toBe(normal);
    expect(applyWordJoiner(normal, "underscore")).toBe(joined);
    expect(applyWordJoiner(text.trim(), "hyphen")).toBe(applyWordJoiner(text.trim(), "underscore").replaceAll("_", "-"));
  });

  it("uses the tag rule's white-space set, character by character", () => {
    const differing: string[] = [];
    for (let code = 0; code <= 0xffff; code += 1) {
      if (code >= 0xd800 && code <= 0xdfff) continue;
      const ch = String.fromCharCode(code);
      const tagSpace = trimTagWhitespace(ch) === "";
      const collapsed = normalizeTagWhitespace(`a${ch}b`) === "a b" && applyWordJoiner(`a${ch}b`, "underscore") === "a_b";
      if (tagSpace !== collapsed) differing.push(code.toString(16));
    }
    expect(differing).toEqual([]);
  });

  it("keeps the display list in step with the prompt", () => {
    const entries = [
      { text: "a  b", isActive: true, translation: "t", isVariable: false, isFilled: false },
      { text: "  ", isActive: true, isVariable: false, isFilled: false },
      { text: "off", isActive: false, isVariable: false, isFilled: false },
      { text: "{x}", isActive: true, isVariable: true, isFilled: false },
    ];
    expect(compileDisplayTags(entries, "underscore")).toEqual([
      { text: "a_b", translation: "t", isVariable: false, isFilled: false },
      { text: "{x}", translation: undefined, isVariable: true, isFilled: false },
    ]);
  });
});

describe("dragging between category rows", () => {
  const items = [item("a", "SUBJECT"), item("b"), item("c", "HAIR_STYLE")];

  it.each([
    ["a chip", "a", "SUBJECT"],
    ["a chip without category", "b", "OTHER"],
    ["a row", "category-row:Mood", "Mood"],
    ["anything else", "zzz", null],
  ])("resolves %s", (_, target, category) => {
    expect(dropTargetCategory(target, items)).toBe(category);
  });

  it.each([
    ["before a target chip, taking its category", "a", "c", "HAIR_STYLE", 3, ["b", "a", "c"]],
    ["to the end of a row", "a", "category-row:X", "X", 3, ["b", "c", "a"]],
    ["an unknown moved id changes nothing", "zz", "a", "X", 3, ["a", "b", "c"]],
  ])("moves %s", (_, moved, target, category, length, order) => {
    const result = moveItemToCategory(items, moved, target, category);
    expect(result).toHaveLength(length);
    expect(texts(result)).toEqual(order);
    if (moved !== "zz") expect(result.find((entry) => entry.id === moved)?.category).toBe(category);
  });

  it("drops the category when moved to OTHER", () => {
    const moved = moveItemToCategory(items, "a", "b", "OTHER").find((entry) => entry.id === "a")!;
    expect("category" in moved).toBe(false);
  });
});

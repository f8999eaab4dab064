// @vitest-environment node
import { describe, expect, it } from "vitest";
import { UI_TEXTS } from "./allTexts";
import { pluralText } from "./plural";

describe("pluralText", () => {
  const tags = (language: keyof typeof UI_TEXTS) => ({ one: UI_TEXTS[language].cards.tagsOne, other: UI_TEXTS[language].cards.tagsOther });

  it.each([
    { language: "en", count: 0, text: "0 tags" },
    { language: "en", count: 1, text: "1 tag" },
    { language: "en", count: 2, text: "2 tags" },
    { language: "en", count: 12345, text: "12,345 tags" },
    { language: "es", count: 1, text: "1 etiqueta" },
    { language: "es", count: 1000, text: "1000 etiquetas" },
    { language: "es", count: 12345, text: "12.345 etiquetas" },
    { language: "ja", count: 1, text: "タグ 1 件" },
    { language: "ko", count: 3, text: "태그 3개" },
  ] as const)("$language, $count: $text", ({ language, count, text }) => {
    expect(pluralText(language, count, tags(language))).toBe(text);
  });
});

// @vitest-environment node
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { QUICK_TARGET_LANGUAGES, TARGET_LANGUAGES, resolveTargetLanguage, searchTargetLanguages, targetLanguageName } from "./languages";
import { DEMO_TAG_DICTIONARIES, STATIC_TAG_DICTIONARY, lookupStaticTranslation, mergeDemoTranslations } from "./tagTranslations";
import { buildTranslationPrompt, isInTargetScript, parseTranslationResponse, translationProgressPercent } from "./translationPrompt";

describe("the fixed translation data", () => {
  it("holds every language, the Korean dictionary, an empty Japanese one and the demo card's six languages", () => {
    expect(TARGET_LANGUAGES).toHaveLength(116);
    expect(new Set(TARGET_LANGUAGES.map((language) => language.code)).size).toBe(116);
    expect(TARGET_LANGUAGES.find((language) => language.code === "de")).toEqual({ code: "de", english: "German", native: "Deutsch" });
    expect(TARGET_LANGUAGES.find((language) => language.code === "en")).toEqual({ code: "en", english: "English", native: "English" });
    expect(TARGET_LANGUAGES.at(-1)).toEqual({ code: "zu", english: "Zulu", native: "isiZulu" });
    expect(QUICK_TARGET_LANGUAGES.map((language) => language.code)).toEqual(["ko", "en", "ja", "zh-CN", "zh-TW", "es", "pt"]);
    expect(STATIC_TAG_DICTIONARY.ko!.size).toBe(60);
    expect(STATIC_TAG_DICTIONARY.ja!.size).toBe(0);
    expect(Object.keys(DEMO_TAG_DICTIONARIES).sort()).toEqual(["es", "ja", "ko", "pt", "zh-CN", "zh-TW"]);
    for (const rows of Object.values(DEMO_TAG_DICTIONARIES)) expect(rows).toHaveLength(30);
    expect(DEMO_TAG_DICTIONARIES["zh-TW"]!.find(([key]) => key === "tag motif")?.[1]).toBe("標籤圖案");
  });

  it.each([
    ["long hair", "ko", "긴 머리"],
    ["  Long Hair ", "ko", "긴 머리"],
    ["dramatic shadows", "ko", "강한 명암"],
    ["long hair", "ja", undefined],
    ["long hair", "de", undefined],
    ["red dress", "ko", undefined],
  ])("looks up %j in %s", (tag, language, expected) => expect(lookupStaticTranslation(tag, language)).toBe(expected));

  it.each([
    ["de", "de"],
    ["en", "en"],
    ["zh-TW", "zh-TW"],
    [null, "ko"],
    ["", "ko"],
    ["kr", "ko"],
    ["DE", "ko"],
  ])("resolves a stored %j to %s", (stored, code) => expect(resolveTargetLanguage(stored)).toBe(code));

  it("names the resolved language in English", () => {
    expect(targetLanguageName("zh-CN")).toBe("Simplified Chinese");
    expect(targetLanguageName("nonsense")).toBe("Korean");
  });

  it("lays the demo dictionary under the map, the map winning", () => {
    const merged = mergeDemoTranslations(
      new Map([
        ["logo mark", "ロゴ（保存済み）"],
        ["red dress", "赤いドレス"],
      ]),
      "ja",
    );
    expect(merged.get("logo mark")).toBe("ロゴ（保存済み）");
    expect(merged.get("welcome banner")).toBe("ウェルカムバナー");
    expect(merged.get("red dress")).toBe("赤いドレス");
    const own = new Map([["a", "b"]]);
    expect(mergeDemoTranslations(own, "de")).toBe(own);
  });

  it.each(["constructor", "toString", "valueOf", "__proto__", "hasOwnProperty"])(
    "finds no dictionary for a language named %s",
    (language) => {
      expect(lookupStaticTranslation("long hair", language)).toBeUndefined();
      const own = new Map([["a", "b"]]);
      expect(mergeDemoTranslations(own, language)).toBe(own);
    },
  );
});

describe("searching the target languages", () => {
  const localized = (code: string) => (code === "de" ? "Allemand" : null);
  const codes = (query: string) => searchTargetLanguages(query, TARGET_LANGUAGES, localized).map((language) => language.code);

  it("ranks the code, then a whole name, then a prefix, then a part", () => {
    expect(codes("kor")[0]).toBe("ko");
    expect(codes("espanol")).toEqual(["es"]);
    expect(codes("zh").slice(0, 2)).toEqual(["zh-CN", "zh-TW"]);
    expect(codes("allemand")).toEqual(["de"]);
    expect(codes("ko")[0]).toBe("ko");
    expect(codes("chinese")).toEqual(["zh-CN", "zh-TW"]);
    expect(codes("  ")).toHaveLength(116);
    expect(codes("qqq")).toEqual([]);
  });
});

describe("the batch prompt", () => {
  it.each(["ko", "ja", "zh-CN", "es"])("matches the golden prompt for %s", (code) => {
    const golden = readFileSync(resolve(import.meta.dirname, `golden/prompt-${code}.txt`), "utf8");
    expect(buildTranslationPrompt(["Long Hair", "red dress"], targetLanguageName(code), code)).toBe(golden);
  });

  it("leaves the script line out without a code", () => {
    expect(buildTranslationPrompt(["a"], "German").split("\n")).toHaveLength(5);
  });
});

describe("reading the model's answer", () => {
  const tags = ["Long Hair", "red dress", "smile", "hat"];
  it.each([
    ["plain JSON", '{"long hair":"긴 머리","red dress":"빨간 드레스"}', "ko", { "long hair": "긴 머리", "red dress": "빨간 드레스" }],
    ["fenced with json", '```json\n{"smile":"미소"}\n```', "ko", { smile: "미소" }],
    ["fenced without a word", '```\n{"smile":"미소"}\n```', "ko", { smile: "미소" }],
    ["prose around it", 'Here you go: {"smile": " 미소 "} Hope it helps!', "ko", { smile: "미소" }],
    ["keys in other casing and spaces", '{" LONG HAIR ":"긴 머리"}', "ko", { "long hair": "긴 머리" }],
    ["a Korean value for Japanese", '{"long hair":"긴 머리","smile":"笑顔"}', "ja", { smile: "笑顔" }],
    ["kanji for Korean", '{"long hair":"長髪"}', "ko", {}],
    ["non-strings and blanks", '{"long hair":3,"red dress":null,"smile":"  ","x":"y"}', "ko", {}],
    ["an unrequested key", '{"blue sky":"파란 하늘"}', "ko", {}],
    ["an array", '[{"long hair":"긴 머리"}]', "ko", {}],
    ["not JSON", "I cannot translate that.", "ko", {}],
    ["a later duplicate", '{"smile":"미소","Smile":"웃음"}', "ko", { smile: "웃음" }],
    ["no script check without a code", '{"smile":"笑顔"}', null, { smile: "笑顔" }],
    [
      "a reasoning block with braces before the answer",
      '<think>The user wants {"english": "korean"}; smile is {미소}.</think>\n{"smile":"미소"}',
      "ko",
      { smile: "미소" },
    ],
    [
      "an answer after a reasoning block whose opening was cut",
      'so {x} it is.\n</think>\n\n```json\n{"hat":"모자"}\n```',
      "ko",
      { hat: "모자" },
    ],
    ["reasoning left open with no answer", '<think>{"smile":"미소"} maybe', "ko", {}],
    [
      "reasoning prose with braces, the answer last",
      'I map {english: korean}. Final: {"smile":"미소","red dress":"빨간 드레스"}',
      "ko",
      { smile: "미소", "red dress": "빨간 드레스" },
    ],
    ["a lone surrogate in one value", '{"smile":"미\ud800소","hat":"모자"}', "ko", { hat: "모자" }],
    [
      "tags named after built-in members",
      '{"constructor":"생성자","__proto__":"원형","valueOf":3}',
      "ko",
      { constructor: "생성자", ["__proto__"]: "원형" },
    ],
  ])("%s", (_, text, code, expected) => {
    const requested = [...tags, "constructor", "__proto__", "valueOf"];
    expect(new Map(parseTranslationResponse(text, requested, code))).toEqual(new Map(Object.entries(expected)));
  });

  const cases = JSON.parse(readFileSync(resolve(import.meta.dirname, "../../../tests/fixtures/translation_script_cases.json"), "utf8")) as {
    name: string;
    language: string;
    text: string;
    invalid: boolean;
  }[];
  it.each(cases.map((entry) => [entry.name, entry] as const))("checks the script: %s", (_, entry) => {
    expect(isInTargetScript(entry.text, entry.language)).toBe(!entry.invalid);
  });

  it.each([
    [0, 0, 0],
    [5, 0, 100],
    [1, 2, 33.3],
    [2, 1, 66.6],
  ])("progress of %i done and %i pending is %d%%", (done, pending, percent) =>
    expect(translationProgressPercent(done, pending)).toBe(percent),
  );
});

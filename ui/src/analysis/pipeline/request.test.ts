// @vitest-environment node
import { readFileSync } from "node:fs";
import { describe, expect, it, vi } from "vitest";
import { en } from "../../i18n/tables/en";
import { ko } from "../../i18n/tables/ko";
import {
  categoryLabel,
  categoryPriorityTier,
  categoryShortLabel,
  formatCategoryLabel,
  localizedCategoryLabel,
  resolveCategoryScope,
} from "../../library/categories";
import { installFakeBackEnd } from "../../testing/fakeBackEnd";
import { resolveTargetLanguage, targetLanguageName, TARGET_LANGUAGES } from "../../translation/languages";
import { DECOMPOSE_OUTPUT_SCHEMA, DEEPEN_OUTPUT_SCHEMA, scopedDecomposeSchema } from "./answerSchemas";
import { dropPlaceholderTags, extractTokenUsage, fillMissingCategories, normalizeDecomposeAnswer, splitPackedTag } from "./answers";
import { analysisCategoryKey, type AnalysisCategoryKey } from "./categoryPrompts";
import { OpaqueBounds, fitWithin, mediaTypeOfPath, scanTiles, visionResolutionLimit } from "./imageGeometry";
import { buildDecomposePrompt, buildDeepenPrompt, deepenUserMessage, normalizeTagDensity } from "./prompts";
import { imageCategoryScope, readTranslationOptions } from "./requestOptions";

const golden = (name: string) => readFileSync(new URL(`./golden/${name}`, import.meta.url), "utf8");
const decomposeFullKo = golden("decompose-full-ko.txt");
const decomposeSubjectHairCustom = golden("decompose-subject-hair-custom.txt");
const deepenHairStyle = golden("deepen-hair-style.txt");

const ALL = resolveCategoryScope(null) as AnalysisCategoryKey[];

describe("prompts", () => {
  it("match the golden files byte for byte", () => {
    expect(
      buildDecomposePrompt({ includeTranslations: true, appLanguage: "ko", density: "standard", scope: ALL, placeholderRule: false }),
    ).toBe(decomposeFullKo);
    expect(
      buildDecomposePrompt({
        includeTranslations: false,
        appLanguage: "ko",
        density: "standard",
        scope: ["subject", "hair_style"],
        placeholderRule: true,
      }),
    ).toBe(decomposeSubjectHairCustom);
    expect(
      buildDeepenPrompt({
        category: "hair_style",
        existingTags: ["long hair", "black hair"],
        includeTranslations: true,
        targetLanguage: "ko",
      }),
    ).toBe(deepenHairStyle);
  });

  it("leave out the gate block when no gated key is in scope, and name the language in English", () => {
    const prompt = buildDecomposePrompt({
      includeTranslations: true,
      appLanguage: "zh-TW",
      density: "compact",
      scope: ["subject", "environment"],
      placeholderRule: false,
    });
    expect(prompt).not.toContain("Gate (else [])");
    expect(prompt).toContain("- Depth: core subject, medium, silhouette, dominant colors only — skip micro-detail");
    expect(prompt.endsWith('Also translate each en_phrase to Traditional Chinese. Pack as "en_phrase|translation".')).toBe(true);
  });

  it("deepen an ungated key without the gate rule, and with no existing tags", () => {
    const prompt = buildDeepenPrompt({ category: "environment", existingTags: [], includeTranslations: false, targetLanguage: "en" });
    expect(prompt).toContain("\n(none yet)\n");
    expect(prompt).not.toContain("only applies to");
    expect(deepenUserMessage("environment")).toBe(
      "Deepen the environment category of this image: add 5-10 new, more specific atomic tags.",
    );
  });

  it.each([
    [null, "standard"],
    ["exhaustive", "exhaustive"],
    ["loud", "standard"],
  ])("reads the tag density %s as %s", (value, density) => expect(normalizeTagDensity(value)).toBe(density));
});

describe("answers", () => {
  it("drop placeholders, keep the rest in order", () => {
    expect(dropPlaceholderTags(["None", " n/a ", "nothing|없음", "none.|", "none of the above", "red dress", "없음"])).toEqual([
      "none of the above",
      "red dress",
    ]);
  });

  it.each([
    ["red dress|빨간 드레스", { en: "red dress", ko: "빨간 드레스" }],
    ["a|b|c", { en: "a", ko: "b|c" }],
    ["  plain  ", { en: "plain", ko: "" }],
  ])("split %s", (entry, split) => expect(splitPackedTag(entry)).toEqual(split));

  it("widen a scoped answer to all keys in key order and validate it against its schema", () => {
    const answer = { subject_type: "PHOTO_PERSON" as const, tags: { hair_style: ["none", "bob cut"], subject: ["1woman"] } };
    expect(scopedDecomposeSchema(["subject", "hair_style"]).parse(answer)).toEqual(answer);
    expect(() => scopedDecomposeSchema(["subject", "hair_style"]).parse({ subject_type: null, tags: { subject: [] } })).toThrow();
    expect(() => DECOMPOSE_OUTPUT_SCHEMA.parse(answer)).toThrow();
    expect(() => DEEPEN_OUTPUT_SCHEMA.parse({ tags: [1] })).toThrow();
    const normalized = normalizeDecomposeAnswer(answer);
    expect(Object.keys(normalized.tags)).toEqual(ALL);
    expect(normalized.tags.hair_style).toEqual(["bob cut"]);
    expect(fillMissingCategories({}).iconography).toEqual([]);
  });

  it.each([
    [{ usage: { outputTokens: 40 } }, { inputTokens: 0, outputTokens: 40, totalTokens: 40 }],
    [{ usage: { inputTokens: 10, outputTokens: 5, totalTokens: 99 } }, { inputTokens: 10, outputTokens: 5, totalTokens: 99 }],
    [
      { usage: {}, providerMetadata: { google: { usageMetadata: { promptTokenCount: 7, candidatesTokenCount: 3 } } } },
      { inputTokens: 7, outputTokens: 3, totalTokens: 10 },
    ],
    [{}, { inputTokens: 0, outputTokens: 0, totalTokens: 0 }],
  ])("read the token usage of %j", (result, usage) => expect(extractTokenUsage(result)).toEqual(usage));
});

describe("categories", () => {
  it("give tiers, labels and short labels, unknown ones as written", () => {
    expect([null, "subject ", "EXPRESSION", "ENVIRONMENT", "NOPE"].map(categoryPriorityTier)).toEqual([5, 1, 3, 4, 5]);
    expect([null, "HAIR_STYLE", "EXPRESSION", "hair_style"].map(categoryLabel)).toEqual([
      "Custom",
      "Hair Style",
      "EXPRESSION",
      "hair_style",
    ]);
    expect([null, "ENVIRONMENT", "EXPRESSION"].map((category) => categoryShortLabel(category, en))).toEqual([
      "Custom",
      "Env",
      "EXPRESSION",
    ]);
    expect(["ENVIRONMENT", "LIGHTING_COLOR"].map((category) => categoryShortLabel(category, ko))).toEqual([
      ko.categoryShortLabels.environment,
      ko.categoryShortLabels.lightingColor,
    ]);
    expect(formatCategoryLabel(localizedCategoryLabel("LIGHTING_COLOR", ko, "ko"))).toBe(
      `Lighting & Palette \u00b7 ${ko.categories.lightingColor}`,
    );
    expect(formatCategoryLabel(localizedCategoryLabel("LIGHTING_COLOR", en, "en"))).toBe("Lighting & Palette");
    expect(localizedCategoryLabel("", ko, "ko").localized).toBe(ko.categories.custom);
    expect(analysisCategoryKey(" Hair_Style ")).toBe("hair_style");
    expect(["CUSTOM", "EXPRESSION", null].map(analysisCategoryKey)).toEqual([null, null, null]);
  });

  it("resolve scopes by name, always with the subject", () => {
    expect(resolveCategoryScope([" hair_style ", "LIGHTING_COLOR"])).toEqual(["subject", "hair_style", "lighting_color"]);
    expect(resolveCategoryScope(["EXPRESSION"])).toEqual(ALL);
  });
});

describe("request options", () => {
  const persona = (id: string, targetCategories: string[] | null) => ({ id, isDeleted: false, targetCategories });

  it.each([
    ["one persona without a scope", [persona("a", ["HAIR_STYLE"]), persona("b", null)], ALL],
    ["two scoped personas", [persona("a", ["HAIR_STYLE"]), persona("b", ["ICONOGRAPHY"])], ["subject", "hair_style", "iconography"]],
    ["no persona", [], ALL],
  ])("scope an image mapped to %s", async (_name, personas, scope) => {
    const backEnd = installFakeBackEnd();
    backEnd.answers.set("list_persona_source_image_mappings_by_image", () =>
      personas.map((p) => ({ personaId: p.id, sourceImageId: "img", isDeleted: false })),
    );
    backEnd.answers.set("list_personas", () => [...personas, persona("unmapped", ["ICONOGRAPHY"])]);
    expect(await imageCategoryScope("img")).toEqual(scope);
  });

  it("analyse everything, with a warning, when the scope cannot be read", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    installFakeBackEnd().answers.set("list_personas", () => {
      throw "database error: locked";
    });
    expect(await imageCategoryScope("img")).toEqual(ALL);
    expect(warn).toHaveBeenCalledWith("Could not read the image's persona category scope; analyzing every category.");
  });

  it.each([
    ["gemini", {}, { includeTagTranslations: true, appLanguage: "ko" }],
    ["gemini", { app_language: "en" }, { includeTagTranslations: false, appLanguage: "en" }],
    ["ollama", { app_language: "ja" }, { includeTagTranslations: false, appLanguage: "ja" }],
    ["custom", { app_language: "xx" }, { includeTagTranslations: true, appLanguage: "ko" }],
    ["openai", { include_translations_in_cloud_decompose: "false" }, { includeTagTranslations: false, appLanguage: "ko" }],
  ])("translation options of %s with %j", async (provider, settings, options) => {
    const backEnd = installFakeBackEnd();
    for (const [key, value] of Object.entries(settings)) backEnd.settings.set(key, value);
    expect(await readTranslationOptions(provider)).toEqual(options);
  });

  it("know every target language by code", () => {
    expect(TARGET_LANGUAGES).toHaveLength(116);
    expect([resolveTargetLanguage(null), resolveTargetLanguage("zh-CN"), targetLanguageName("ko"), targetLanguageName("pt")]).toEqual([
      "ko",
      "zh-CN",
      "Korean",
      "Portuguese",
    ]);
  });
});

describe("picture geometry", () => {
  function alphaPixels(width: number, height: number, opaque: (x: number, y: number) => boolean): Uint8ClampedArray {
    const data = new Uint8ClampedArray(width * height * 4);
    for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) data[(y * width + x) * 4 + 3] = opaque(x, y) ? 255 : 0;
    return data;
  }

  // The picture is scanned in tiles; the bounds must not depend on how it was cut.
  function scan(width: number, height: number, opaque: (x: number, y: number) => boolean, tilePixels: number) {
    const bounds = new OpaqueBounds();
    for (const tile of scanTiles(width, height, tilePixels)) {
      bounds.add(
        alphaPixels(tile.width, tile.height, (x, y) => opaque(tile.x + x, tile.y + y)),
        tile.width,
        tile.x,
        tile.y,
      );
    }
    return bounds.trimBox(width, height);
  }

  it.each([1_000_000, 4 * 1024 * 1024, 40_000])("cut a 2000×2000 picture's transparent border with tiles of %i pixels", (tilePixels) => {
    const box = scan(2000, 2000, (x, y) => x >= 500 && x <= 899 && y >= 600 && y <= 999, tilePixels);
    expect(box).toEqual({ x: 476, y: 576, width: 448, height: 448 });
  });

  it.each([
    ["fully transparent", () => false],
    ["a single opaque row", (_x: number, y: number) => y === 50],
    ["a single opaque column", (x: number) => x === 50],
    ["content near every edge", (x: number, y: number) => x > 10 && x < 90 && y > 10 && y < 90],
  ])("leave %s uncut", (_name, opaque) => expect(scan(100, 100, opaque, 900)).toBeNull());

  it.each([
    [4000, 3000, 768, 768, 576],
    [448, 448, 768, 448, 448],
    [3000, 1, 768, 768, 1],
    [1, 5000, 1024, 1, 1024],
  ])("fit %i×%i within %i as %i×%i", (w, h, limit, width, height) => expect(fitWithin(w, h, limit)).toEqual({ width, height }));

  it.each([
    ["/a/b.JPG", "image/jpeg"],
    ["/a/b.jpeg", "image/jpeg"],
    ["/a/b.webp", "image/webp"],
    ["/a/b.png", "image/png"],
    ["/a/b.gif", "image/png"],
  ])("type %s as %s", (path, type) => expect(mediaTypeOfPath(path)).toBe(type));

  it.each([
    [null, 768],
    ["balanced", 1024],
    ["quality", 1568],
    ["huge", 768],
  ])("read the resolution %s as %i px", (setting, limit) => expect(visionResolutionLimit(setting)).toBe(limit));
});

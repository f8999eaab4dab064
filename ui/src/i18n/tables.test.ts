// @vitest-environment node
import { describe, expect, it } from "vitest";
import { interpolate, placeholderNames } from "./interpolate";
import { UI_TEXTS } from "./allTexts";
import { UI_LANGUAGES, type UiLanguage } from "./languages";
import keySkeleton from "./testdata/keySkeleton.json";

type Entry = readonly [path: string, text: string];

/** Every text of a table with its dotted path, in table order. */
function flatten(node: unknown, prefix = ""): Entry[] {
  if (typeof node !== "object" || node === null || Array.isArray(node)) {
    throw new Error(`"${prefix}" is a ${Array.isArray(node) ? "list" : typeof node}, not a group`);
  }
  return Object.entries(node).flatMap(([key, value]): Entry[] => {
    const path = prefix ? `${prefix}.${key}` : key;
    return typeof value === "string" ? [[path, value]] : flatten(value, path);
  });
}

function textsOf(language: UiLanguage): Map<string, string> {
  return new Map(flatten(UI_TEXTS[language]));
}

const skeleton = keySkeleton as Array<[string, string[]]>;
const english = textsOf("en");
const languages = Object.keys(UI_TEXTS) as UiLanguage[];
const sorted = (names: string[]) => [...names].sort();

describe("the English table is the key skeleton", () => {
  it("holds the listed key paths, in order", () => {
    expect(flatten(UI_TEXTS.en).map(([path]) => path)).toEqual(skeleton.map(([path]) => path));
  });

  it("has the listed shape: 44 sections, 1162 texts, 230 with placeholders, 72 names", () => {
    const sections = new Set(skeleton.map(([path]) => path.split(".")[0]));
    expect(Object.keys(UI_TEXTS.en)).toEqual([...sections]);
    expect(sections.size).toBe(44);
    expect(skeleton).toHaveLength(1162);
    expect(skeleton.filter(([, names]) => names.length > 0)).toHaveLength(230);
    expect(new Set(skeleton.flatMap(([, names]) => names)).size).toBe(72);
    expect(Math.max(...skeleton.map(([path]) => path.split(".").length))).toBe(4);
  });

  it("uses the listed placeholder names for every key, in English order", () => {
    for (const [path, names] of skeleton) {
      const inText = [...new Set(placeholderNames(english.get(path)!))];
      expect(inText, path).toEqual(names);
    }
  });

  it("gives the languages of the picker in table order with their own names", () => {
    expect(UI_LANGUAGES.map((option) => option.value)).toEqual(languages);
    expect(UI_LANGUAGES.map((option) => option.label)).toEqual([
      "English",
      "한국어",
      "日本語",
      "简体中文",
      "繁體中文",
      "Español",
      "Português",
    ]);
  });
});

describe.each(languages)("the %s table", (language) => {
  const texts = textsOf(language);

  it("has exactly the English keys, in the English order", () => {
    expect([...texts.keys()]).toEqual([...english.keys()]);
  });

  it("has no empty text", () => {
    const empty = [...texts].filter(([, text]) => text.trim() === "").map(([path]) => path);
    expect(empty).toEqual([]);
  });

  it("has, for every key, the same placeholders as English, each as many times", () => {
    const differing = [...english]
      .filter(([path, text]) => {
        const translated = texts.get(path) ?? "";
        return sorted(placeholderNames(translated)).join() !== sorted(placeholderNames(text)).join();
      })
      .map(([path]) => path);
    expect(differing).toEqual([]);
  });

  it("writes every placeholder without blanks and with both pairs of braces", () => {
    // A stray "{{count}" or "{{ count }}" would reach the screen as raw braces or differ from the runtime's names.
    const malformed = [...texts]
      .filter(([, text]) => {
        const strict = text.match(/\{\{[A-Za-z_][A-Za-z0-9_.]*\}\}/g)?.length ?? 0;
        const opening = text.match(/\{\{/g)?.length ?? 0;
        const closing = text.match(/\}\}/g)?.length ?? 0;
        return strict !== opening || strict !== closing;
      })
      .map(([path]) => path);
    expect(malformed).toEqual([]);
  });

  it("keeps the product name in Latin letters", () => {
    for (const path of [
      "onboarding.title",
      "onboarding.explore",
      "aiProviders.custom.intro",
      "aiProviders.apiKey.notice.body",
      "sync.setup.intro",
      "dangerZone.restartHint",
    ]) {
      expect(texts.get(path), path).toContain("QuillNook");
    }
  });

  it("keeps the four texts that read the same in every language", () => {
    expect(texts.get("appearance.cardStyle.minimalTitle")).toBe("Minimal");
    expect(texts.get("appearance.cardStyle.detailedTitle")).toBe("Detailed");
    expect(texts.get("dangerZone.title")).toBe("Danger Zone");
    expect(texts.get("onboarding.tips.insights.title")).toBe("Tag Insights");
  });

  it("shows single-brace words as written", () => {
    const title = texts.get("onboarding.tips.templates.title")!;
    expect(title).toContain("{Variable}");
    expect(interpolate(title, { Variable: "x" })).toBe(title);
  });
});

describe("plural pairs", () => {
  const pairs = [...english.keys()]
    .filter((path) => path.endsWith("One") && english.has(`${path.slice(0, -3)}Other`))
    .map((path) => [path, `${path.slice(0, -3)}Other`] as const);

  it("are the count pairs; a key ending in One alone is no pair", () => {
    expect(pairs).toEqual([
      ["libraryRepair.keptPicturesOne", "libraryRepair.keptPicturesOther"],
      ["analysisUsage.breakdown.tokensOne", "analysisUsage.breakdown.tokensOther"],
      ["analysisUsage.breakdown.callsOne", "analysisUsage.breakdown.callsOther"],
      ["redecompose.appendedOne", "redecompose.appendedOther"],
      ["deepen.addedOne", "deepen.addedOther"],
      ["sync.run.unreadableOne", "sync.run.unreadableOther"],
      ["sync.run.keptOne", "sync.run.keptOther"],
      ["sync.run.heldBackOne", "sync.run.heldBackOther"],
      ["imageToasts.tagsLeftOutOne", "imageToasts.tagsLeftOutOther"],
      ["imageToasts.tagsChunkFullOne", "imageToasts.tagsChunkFullOther"],
      ["promptTemplates.tagsOne", "promptTemplates.tagsOther"],
      ["promptTemplates.variablesOne", "promptTemplates.variablesOther"],
      ["vault.importing.refusedOne", "vault.importing.refusedOther"],
      ["vault.importing.closeGuard.bodyOne", "vault.importing.closeGuard.bodyOther"],
      ["vault.importing.unfinished.bodyOne", "vault.importing.unfinished.bodyOther"],
      ["cards.tagsOne", "cards.tagsOther"],
      ["basket.openCountOne", "basket.openCountOther"],
      ["insightsScreen.tagsOne", "insightsScreen.tagsOther"],
      ["insightsScreen.resultsOne", "insightsScreen.resultsOther"],
      ["insightsScreen.detail.usedInOne", "insightsScreen.detail.usedInOther"],
      ["aiScreens.ollama.coresOne", "aiScreens.ollama.coresOther"],
    ]);
    const lonelyOther = [...english.keys()].filter((path) => path.endsWith("Other") && !english.has(`${path.slice(0, -5)}One`));
    expect(lonelyOther).toEqual([]);
  });

  it.each(languages)("exist in %s with the count in both texts", (language) => {
    const texts = textsOf(language);
    for (const [one, other] of pairs) {
      expect(placeholderNames(texts.get(one)!), one).toContain("count");
      expect(placeholderNames(texts.get(other)!), other).toContain("count");
    }
  });

  it.each(["ja", "ko", "zh-CN", "zh-TW"] as const)("read the same under both keys in %s", (language) => {
    const texts = textsOf(language);
    for (const [one, other] of pairs) expect(texts.get(one), one).toBe(texts.get(other));
  });

  it("pick the One text for 1 and the Other text for 0 and 2", () => {
    const pick = (count: number) =>
      interpolate(count === 1 ? UI_TEXTS.en.promptTemplates.tagsOne : UI_TEXTS.en.promptTemplates.tagsOther, { count });
    expect([0, 1, 2].map(pick)).toEqual(["0 tags", "1 tag", "2 tags"]);
    expect(UI_TEXTS.ja.promptTemplates.tagsOne).toBe("タグ {{count}} 件");
  });
});

describe("word order across languages", () => {
  it("keeps the given wording of the partial cache notice in all seven languages", () => {
    expect(Object.fromEntries(languages.map((l) => [l, UI_TEXTS[l].cacheClear.clearedPartial]))).toEqual({
      en: "Cache cleared — {{size}} freed. {{count}} files in use were skipped.",
      es: "Caché borrada — {{size}} liberados. Se omitieron {{count}} archivos en uso.",
      ja: "キャッシュを消去しました — {{size}} を解放。使用中の {{count}} 件のファイルはスキップしました。",
      ko: "캐시를 비웠습니다 — {{size}} 확보. 사용 중인 파일 {{count}}개는 건너뛰었습니다.",
      pt: "Cache limpo — {{size}} liberados. {{count}} arquivos em uso foram ignorados.",
      "zh-CN": "缓存已清除 — 释放了 {{size}}。有 {{count}} 个正在使用的文件已跳过。",
      "zh-TW": "快取已清除 — 釋放了 {{size}}。有 {{count}} 個使用中的檔案已略過。",
    });
  });

  it.each(["ja", "ko"] as const)("lets %s put the total before the done count and fill each by name", (language) => {
    const t = UI_TEXTS[language];
    const progress = t.sync.run.progress;
    expect(progress.indexOf("{{total}}")).toBeLessThan(progress.indexOf("{{done}}"));
    const filled = interpolate(progress, { done: 3, total: 10, doneSize: "1 MB", totalSize: "4 MB", percent: 30 });
    expect(filled.indexOf("10")).toBeLessThan(filled.indexOf("3"));
    expect(filled).not.toContain("{{");
    const added = t.deepen.addedOne;
    expect(added.indexOf("{{category}}")).toBeLessThan(added.indexOf("{{count}}"));
  });

  it("keeps the blanks at the joins of a split pair", () => {
    expect(UI_TEXTS.en.dangerZone.confirmTypeToConfirmBefore).toBe("Type ");
    expect(UI_TEXTS.en.dangerZone.confirmTypeToConfirmAfter).toBe(" to confirm.");
    expect(UI_TEXTS.ko.dangerZone.confirmTypeToConfirmAfter.startsWith(" ")).toBe(false);
  });
});

// Translations that arrive packed in an analysis answer, checked and stored as "cloud" rows.
import { commands, unwrapCommandResult } from "../../ipc";
import { translationFits } from "../parseChunkKeywords";
import type { PackedTag } from "./answers";

const HANGUL = /[\u1100-\u11FF\u3130-\u318F\uAC00-\uD7AF]/u;
const KANA = /[\u3040-\u30FF\u31F0-\u31FF\uFF66-\uFF9F]/u;
const CJK = /[\u3400-\u4DBF\u4E00-\u9FFF\uF900-\uFAFF]/u;

/** Whether a translation is written in no script foreign to its language. */
export function translationScriptMatches(text: string, language: string): boolean {
  if (text.trim() === "") return false;
  const forbidden =
    language === "ko"
      ? [KANA, CJK]
      : language === "ja"
        ? [HANGUL]
        : language === "zh-CN" || language === "zh-TW"
          ? [HANGUL, KANA]
          : [HANGUL, KANA, CJK];
  return !forbidden.some((script) => script.test(text));
}

const OTHER_SCRIPT_LANGUAGES: Readonly<Record<string, string>> = {
  ko: "Japanese or Chinese, ",
  ja: "Chinese or Korean, ",
  "zh-CN": "Japanese or Korean, ",
  "zh-TW": "Japanese or Korean, ",
};

export function translationInstruction(language: string, name: string): string {
  return `Write every translation strictly in ${name} only. Do NOT use ${OTHER_SCRIPT_LANGUAGES[language] ?? ""}or any language other than ${name}. Return only the translated terms.`;
}

/** Stores the translations of the tags that were stored; never throws. */
export async function saveCloudTranslations(
  storedTags: readonly string[],
  translations: readonly PackedTag[] | null,
  language: string,
): Promise<void> {
  if (!translations?.length) return;
  const stored = new Set(storedTags.map((tag) => tag.trim().toLowerCase()));
  const kept = new Map<string, string>();
  for (const { en, ko } of translations) {
    const key = en.trim().toLowerCase();
    const text = ko.trim();
    if (key === "" || text === "" || kept.has(key) || !stored.has(key)) continue;
    if (!translationFits(key, text) || !translationScriptMatches(text, language)) continue;
    kept.set(key, text);
  }
  if (kept.size === 0) return;
  try {
    unwrapCommandResult(
      await commands.saveTagTranslations(
        [...kept].map(([tagEn, translatedText]) => ({ tagEn, language, translatedText, source: "cloud" })),
      ),
    );
  } catch (error) {
    console.error("Failed to persist cloud tag translations:", error);
  }
}

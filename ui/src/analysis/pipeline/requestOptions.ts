// What a request depends on besides the picture: the image's persona category scope and whether
// tags come back with translations.
import { commands, unwrapCommandResult } from "../../ipc";
import { ANALYSIS_CATEGORY_KEYS, resolveCategoryScope } from "../../library/categories";
import { APP_SETTINGS, readAppSetting } from "../../shell";
import { resolveTargetLanguage } from "../../translation/languages";
import type { AnalysisCategoryKey } from "./categoryPrompts";

const ALL_KEYS = (): AnalysisCategoryKey[] => [...ANALYSIS_CATEGORY_KEYS];

/** The keys to analyse for an image: the union of its personas' scopes, or every key. */
export async function imageCategoryScope(sourceImageId: string): Promise<AnalysisCategoryKey[]> {
  try {
    const [mappings, personas] = await Promise.all([
      commands.listPersonaSourceImageMappingsByImage(sourceImageId).then(unwrapCommandResult),
      commands.listPersonas().then(unwrapCommandResult),
    ]);
    const mapped = new Set(mappings.filter((mapping) => !mapping.isDeleted).map((mapping) => mapping.personaId));
    const linked = personas.filter((persona) => !persona.isDeleted && mapped.has(persona.id));
    // A persona without a scope wants everything, so the union is everything.
    if (linked.length === 0 || linked.some((persona) => !persona.targetCategories?.length)) return ALL_KEYS();
    return resolveCategoryScope(linked.flatMap((persona) => persona.targetCategories ?? [])) as AnalysisCategoryKey[];
  } catch {
    console.warn("Could not read the image's persona category scope; analyzing every category.");
    return ALL_KEYS();
  }
}

export interface TranslationOptions {
  includeTagTranslations: boolean;
  appLanguage: string;
}

export async function readTranslationOptions(provider: string): Promise<TranslationOptions> {
  const [include, language] = await Promise.all([
    readAppSetting(APP_SETTINGS.includeTranslationsInCloudDecompose),
    readAppSetting(APP_SETTINGS.appLanguage),
  ]);
  const appLanguage = resolveTargetLanguage(language);
  return { includeTagTranslations: provider !== "ollama" && include !== "false" && appLanguage !== "en", appLanguage };
}

// The static dictionary that answers common tags without a model, and the demo card's own
// translations, which sit under the translation map and never reach the database.
import { DEMO_LANGUAGES, DEMO_ROWS } from "./data/demoDictionaries";
import { STATIC_DICTIONARY_TABLES } from "./data/staticDictionary";

/** Every map of translations is keyed by the English tag trimmed and lower-cased. */
export const tagKeyOf = (tag: string): string => tag.trim().toLowerCase();

export const STATIC_TAG_DICTIONARY: Readonly<Record<string, ReadonlyMap<string, string>>> = Object.fromEntries(
  Object.entries(STATIC_DICTIONARY_TABLES).map(([language, rows]) => [language, new Map(rows)]),
);

/** A table's entry by its own key only: no language text can find a built-in member. */
const ownEntry = <T>(table: Readonly<Record<string, T>>, key: string): T | undefined =>
  Object.hasOwn(table, key) ? table[key] : undefined;

export function lookupStaticTranslation(tag: string, language: string): string | undefined {
  return ownEntry(STATIC_TAG_DICTIONARY, language)?.get(tagKeyOf(tag));
}

export const DEMO_TAG_DICTIONARIES: Readonly<Record<string, readonly (readonly [string, string])[]>> = Object.fromEntries(
  DEMO_LANGUAGES.map((language, column) => [language, DEMO_ROWS.map((row) => [row[0]!, row[column + 1]!] as const)]),
);

// Built on first use per language and kept: the map is laid under every render's translations.
const demoMaps = new Map<string, ReadonlyMap<string, string>>();

function demoMapOf(language: string): ReadonlyMap<string, string> {
  let map = demoMaps.get(language);
  if (!map) {
    map = new Map(ownEntry(DEMO_TAG_DICTIONARIES, language) ?? []);
    demoMaps.set(language, map);
  }
  return map;
}

/** The demo entries of the language with every entry of `map` over them. */
export function mergeDemoTranslations(map: ReadonlyMap<string, string>, language: string): ReadonlyMap<string, string> {
  const demo = demoMapOf(language);
  if (demo.size === 0) return map;
  const merged = new Map(demo);
  for (const [key, text] of map) merged.set(key, text);
  return merged;
}

import { interpolate } from "./interpolate";

// One formatter per language: screens format counts on every card a scroll mounts.
const numberFormats = new Map<string, Intl.NumberFormat>();
const pluralRules = new Map<string, Intl.PluralRules>();

/** A count written with the language's digit grouping ("1,234", "1.234"). */
export function formatCount(locale: string, count: number): string {
  let format = numberFormats.get(locale);
  if (!format) {
    format = new Intl.NumberFormat(locale);
    numberFormats.set(locale, format);
  }
  return format.format(count);
}

const decimalFormats = new Map<string, Intl.NumberFormat>();

/** A figure with a fixed number of decimals, written the language's way ("1,234.5", "1.234,5"). */
export function formatDecimal(locale: string, value: number, digits = 1): string {
  const key = `${locale}/${digits}`;
  let format = decimalFormats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(locale, { minimumFractionDigits: digits, maximumFractionDigits: digits });
    decimalFormats.set(key, format);
  }
  return format.format(value);
}

/**
 * The text of a One/Other pair for a count, by the language's plural rules (English: One for
 * 1 only), with the count written in the language's digits under the name `count`.
 */
export function pluralText(locale: string, count: number, pair: { one: string; other: string }): string {
  let rules = pluralRules.get(locale);
  if (!rules) {
    rules = new Intl.PluralRules(locale);
    pluralRules.set(locale, rules);
  }
  return interpolate(rules.select(count) === "one" ? pair.one : pair.other, { count: formatCount(locale, count) });
}

// The usage log's features and providers as the screen shows them: order, labels and colours.
// Both are free text in the log, so any other value is shown too, after the known ones.
import type { UiTexts } from "../i18n";

export const FEATURE_ORDER: readonly string[] = ["decompose", "deepen", "translate"];
export const PROVIDER_ORDER: readonly string[] = ["openai", "anthropic", "gemini", "ollama", "custom"];

const PROVIDER_LABELS: Readonly<Record<string, string>> = {
  openai: "OpenAI",
  anthropic: "Anthropic",
  gemini: "Gemini",
  ollama: "Ollama",
};

const FEATURE_COLORS: Readonly<Record<string, string>> = {
  decompose: "var(--color-series-violet)",
  deepen: "var(--color-series-cyan)",
  translate: "var(--color-series-amber)",
};
const OTHER_FEATURE_COLOR = "var(--color-text-tertiary)";

const own = (table: object, key: string) => Object.prototype.hasOwnProperty.call(table, key);

/** The text with its first letter upper-cased; an empty text reads as a dash. */
function upperFirst(text: string): string {
  if (text === "") return "—";
  const first = String.fromCodePoint(text.codePointAt(0)!);
  return first.toUpperCase() + text.slice(first.length);
}

/** Known values in the given order, then the others by locale comparison. */
export function inOrder(values: Iterable<string>, order: readonly string[]): string[] {
  const rank = (value: string) => {
    const index = order.indexOf(value);
    return index < 0 ? order.length : index;
  };
  return [...new Set(values)].sort((a, b) => rank(a) - rank(b) || a.localeCompare(b));
}

export function featureLabel(feature: string, texts: UiTexts["analysisUsage"]["features"]): string {
  return own(texts, feature) ? texts[feature as keyof typeof texts] : upperFirst(feature);
}

export function featureColor(feature: string): string {
  return own(FEATURE_COLORS, feature) ? FEATURE_COLORS[feature] : OTHER_FEATURE_COLOR;
}

/** A provider's short name; the user's own server is named in the interface language. */
export function providerLabel(provider: string, texts: Pick<UiTexts, "aiScreens">): string {
  if (provider === "custom") return texts.aiScreens.customProvider;
  return own(PROVIDER_LABELS, provider) ? PROVIDER_LABELS[provider] : upperFirst(provider);
}

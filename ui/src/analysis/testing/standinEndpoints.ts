// Points the outside addresses at a model-servers stand-in for Vitest files that mock
// "../../endpoints" with `standinEndpointsModule` (the stand-in's address is known only once it
// has started, so the mocked addresses are read when used).
import type * as Endpoints from "../../endpoints";

export const standinAddress = { url: "http://127.0.0.1:9" };

export function standinEndpointsModule(original: typeof Endpoints): typeof Endpoints {
  return {
    ...original,
    get GEMINI_API_BASE_URL() {
      return `${standinAddress.url}/gemini/v1beta`;
    },
    get OPENAI_API_BASE_URL() {
      return `${standinAddress.url}/openai/v1`;
    },
    get ANTHROPIC_API_BASE_URL() {
      return `${standinAddress.url}/anthropic/v1`;
    },
    get MODEL_RECOMMENDATIONS_URL() {
      return `${standinAddress.url}/recommendations/v1.json`;
    },
  };
}

/** Saves fresh, empty model lists, so a call starts no refresh of them. */
export function saveFreshModelLists(settings: Map<string, string>): void {
  const fetchedAt = new Date().toISOString();
  for (const provider of ["gemini", "openai", "anthropic"]) {
    settings.set(`model_catalog_${provider}`, JSON.stringify({ fetchedAt, available: [], detected: [] }));
  }
  settings.set("model_recommendations", JSON.stringify({ fetchedAt, data: { version: 1, providers: {} } }));
}

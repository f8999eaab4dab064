// Which models "Auto" tries, best first: the maker's recommendations (built in, or the published
// file) merged with the models the user's key can reach. Both are cached in app settings for a
// day; a failed fetch holds new fetches back for an hour. Keys only travel in request headers.
import { ANTHROPIC_API_BASE_URL, GEMINI_API_BASE_URL, MODEL_RECOMMENDATIONS_URL, OPENAI_API_BASE_URL } from "../../endpoints";
import { readApiKey } from "../../ipc/apiKeys";
import { HttpStatusError } from "../../ipc/errorTexts";
import { readAppSetting, requireNetworkFor, writeAppSetting, type AppSettingKey } from "../../shell";
import { readJsonResponse } from "./responseLimits";
import { CLOUD_PROVIDER_IDS, isAutoModelSetting, isRetiredGeminiId, validModelIds, type CloudProviderId } from "./providerKinds";

export const MODEL_LISTS_FRESH_MS = 24 * 60 * 60 * 1000;
export const MODEL_LISTS_FAILURE_HOLD_MS = 60 * 60 * 1000;
/** Pages of a model list read at most: a server that keeps handing out tokens stops here. */
export const MAX_MODEL_LIST_PAGES = 20;
export const ANTHROPIC_VERSION = "2023-06-01";

export interface ProviderRecommendation {
  candidates: string[];
  exclude: string[];
  preferNewest: boolean;
}

export interface ModelRecommendations {
  version: 1;
  updatedAt: string;
  providers: Record<CloudProviderId, ProviderRecommendation>;
}

export interface ModelCatalog {
  fetchedAt: string;
  available: string[];
  detected: string[];
}

export const BUILTIN_MODEL_RECOMMENDATIONS: Readonly<ModelRecommendations> = Object.freeze({
  version: 1,
  updatedAt: "2026-10-24",
  providers: {
    gemini: {
      candidates: ["gemini-3.8-flash", "gemini-3.6-flash", "gemini-3.5-flash"],
      exclude: ["gemini-3.7-flash"],
      preferNewest: false,
    },
    openai: { candidates: ["gpt-6-luna", "gpt-5.4-mini"], exclude: [], preferNewest: false },
    anthropic: { candidates: ["claude-haiku-5-5", "claude-haiku-4-5-20251001"], exclude: [], preferNewest: false },
  },
});

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

/** A recommendations document read over the built-in one, or null when it cannot be read at all. */
export function readRecommendations(document: unknown): ModelRecommendations | null {
  if (!isObject(document) || document.version !== 1 || !isObject(document.providers)) return null;
  const providers = { ...BUILTIN_MODEL_RECOMMENDATIONS.providers };
  for (const id of CLOUD_PROVIDER_IDS) {
    const entry = document.providers[id];
    if (!isObject(entry)) continue;
    const candidates = validModelIds(entry.candidates);
    if (candidates.length === 0) continue;
    providers[id] = { candidates, exclude: validModelIds(entry.exclude), preferNewest: entry.preferNewest === true };
  }
  return { version: 1, updatedAt: typeof document.updatedAt === "string" ? document.updatedAt : "", providers };
}

export const catalogSettingOf = (provider: CloudProviderId) => `model_catalog_${provider}` as AppSettingKey;
const RECOMMENDATIONS_SETTING: AppSettingKey = "model_recommendations";

async function readCache(key: AppSettingKey): Promise<Record<string, unknown> | null> {
  try {
    const text = await readAppSetting(key);
    const value: unknown = text === null ? null : JSON.parse(text);
    return isObject(value) ? value : null;
  } catch {
    return null;
  }
}

const isFresh = (fetchedAt: string, now: number) => {
  const time = Date.parse(fetchedAt);
  return !Number.isNaN(time) && now - time < MODEL_LISTS_FRESH_MS;
};

interface CachedRecommendations {
  fetchedAt: string;
  data: ModelRecommendations;
}

async function readCachedRecommendations(): Promise<CachedRecommendations | null> {
  const cache = await readCache(RECOMMENDATIONS_SETTING);
  if (!cache || typeof cache.fetchedAt !== "string") return null;
  const data = readRecommendations(cache.data);
  return data ? { fetchedAt: cache.fetchedAt, data } : null;
}

export async function readCachedCatalog(provider: CloudProviderId): Promise<ModelCatalog | null> {
  const cache = await readCache(catalogSettingOf(provider));
  if (!cache || typeof cache.fetchedAt !== "string" || !Array.isArray(cache.available) || !Array.isArray(cache.detected)) return null;
  return { fetchedAt: cache.fetchedAt, available: validModelIds(cache.available), detected: validModelIds(cache.detected) };
}

// Page-load state: one refresh in flight per resource, and when each last failed.
let recommendationsInFlight: Promise<ModelRecommendations> | null = null;
let recommendationsFailedAt = Number.NEGATIVE_INFINITY;
const catalogInFlight = new Map<CloudProviderId, Promise<ModelCatalog | null>>();
const catalogFailedAt = new Map<CloudProviderId, number>();

/** Forgets the page-load state; for tests. */
export function resetModelListState(): void {
  recommendationsInFlight = null;
  recommendationsFailedAt = Number.NEGATIVE_INFINITY;
  catalogInFlight.clear();
  catalogFailedAt.clear();
}

export function refreshModelRecommendations(): Promise<ModelRecommendations> {
  recommendationsInFlight ??= fetchRecommendations().finally(() => {
    recommendationsInFlight = null;
  });
  return recommendationsInFlight;
}

async function fetchRecommendations(): Promise<ModelRecommendations> {
  const cached = await readCachedRecommendations();
  const now = Date.now();
  if (cached && isFresh(cached.fetchedAt, now)) return cached.data;
  const fallback = cached?.data ?? BUILTIN_MODEL_RECOMMENDATIONS;
  if (now - recommendationsFailedAt < MODEL_LISTS_FAILURE_HOLD_MS) return fallback;
  try {
    requireNetworkFor(MODEL_RECOMMENDATIONS_URL);
    const response = await fetch(MODEL_RECOMMENDATIONS_URL, { cache: "no-store" });
    if (!response.ok) throw new HttpStatusError(response.status, `HTTP ${response.status}`);
    const data = readRecommendations(await readJsonResponse(response));
    if (!data) throw new Error("unreadable model recommendations");
    await writeAppSetting(RECOMMENDATIONS_SETTING, JSON.stringify({ fetchedAt: new Date(now).toISOString(), data }));
    recommendationsFailedAt = Number.NEGATIVE_INFINITY;
    return data;
  } catch {
    recommendationsFailedAt = now;
    return fallback;
  }
}

export function refreshModelCatalog(provider: CloudProviderId, options: { force?: boolean } = {}): Promise<ModelCatalog | null> {
  const running = catalogInFlight.get(provider);
  if (running) return running;
  const next = fetchCatalog(provider, options.force === true).finally(() => catalogInFlight.delete(provider));
  catalogInFlight.set(provider, next);
  return next;
}

async function fetchCatalog(provider: CloudProviderId, force: boolean): Promise<ModelCatalog | null> {
  const cached = await readCachedCatalog(provider);
  const now = Date.now();
  if (!force) {
    if (cached && isFresh(cached.fetchedAt, now)) return cached;
    if (now - (catalogFailedAt.get(provider) ?? Number.NEGATIVE_INFINITY) < MODEL_LISTS_FAILURE_HOLD_MS) return cached;
  }
  try {
    const apiKey = await readApiKey(provider);
    if (!apiKey) return cached;
    const models = await LIST_MODELS[provider](apiKey);
    const catalog: ModelCatalog = {
      fetchedAt: new Date(now).toISOString(),
      available: [...new Set(models.filter((model) => model.callable).map((model) => model.id))],
      detected: detectNewestLine(provider, models),
    };
    await writeAppSetting(catalogSettingOf(provider), JSON.stringify(catalog));
    catalogFailedAt.delete(provider);
    return catalog;
  } catch {
    catalogFailedAt.set(provider, now);
    return cached;
  }
}

interface ListedModel {
  id: string;
  /** Can make the calls an analysis makes. */
  callable: boolean;
  line?: string;
  createdAt?: string;
}

async function getJson(url: string, headers: Record<string, string>): Promise<unknown> {
  requireNetworkFor(url);
  const response = await fetch(url, { headers, cache: "no-store" });
  if (!response.ok) throw new HttpStatusError(response.status, `HTTP ${response.status} — GET ${new URL(url).pathname}`);
  return readJsonResponse(response);
}

const listOf = (value: unknown, key: string): unknown[] => {
  const list = isObject(value) ? value[key] : undefined;
  return Array.isArray(list) ? list : [];
};

const LIST_MODELS: Record<CloudProviderId, (apiKey: string) => Promise<ListedModel[]>> = {
  async gemini(apiKey) {
    const models: ListedModel[] = [];
    const seenTokens = new Set<string>();
    let token: string | undefined;
    for (let page = 0; page < MAX_MODEL_LIST_PAGES; page += 1) {
      const query = new URLSearchParams({ pageSize: "1000" });
      if (token !== undefined) query.set("pageToken", token);
      const body = await getJson(`${GEMINI_API_BASE_URL}/models?${query}`, { "x-goog-api-key": apiKey });
      for (const item of listOf(body, "models")) {
        if (!isObject(item) || typeof item.name !== "string") continue;
        const methods = Array.isArray(item.supportedGenerationMethods) ? item.supportedGenerationMethods : [];
        models.push({ id: item.name.replace(/^models\//, ""), callable: methods.includes("generateContent") });
      }
      const next = isObject(body) ? body.nextPageToken : undefined;
      // A token seen before would only repeat pages already read.
      if (typeof next !== "string" || next === "" || seenTokens.has(next)) break;
      seenTokens.add(next);
      token = next;
    }
    return models;
  },
  async openai(apiKey) {
    const body = await getJson(`${OPENAI_API_BASE_URL}/models`, { Authorization: `Bearer ${apiKey}` });
    return listOf(body, "data").flatMap((item) => (isObject(item) && typeof item.id === "string" ? [{ id: item.id, callable: true }] : []));
  },
  async anthropic(apiKey) {
    const headers = {
      "x-api-key": apiKey,
      "anthropic-version": ANTHROPIC_VERSION,
      "anthropic-dangerous-direct-browser-access": "true",
    };
    const models: ListedModel[] = [];
    let after: string | undefined;
    for (let page = 0; page < MAX_MODEL_LIST_PAGES; page += 1) {
      const query = new URLSearchParams({ limit: "1000" });
      if (after !== undefined) query.set("after_id", after);
      const body = await getJson(`${ANTHROPIC_API_BASE_URL}/models?${query}`, headers);
      for (const item of listOf(body, "data")) {
        if (!isObject(item) || typeof item.id !== "string") continue;
        models.push({
          id: item.id,
          callable: true,
          line: typeof item.line === "string" ? item.line : undefined,
          createdAt: typeof item.created_at === "string" ? item.created_at : undefined,
        });
      }
      const last = isObject(body) ? body.last_id : undefined;
      if (!isObject(body) || body.has_more !== true || typeof last !== "string" || last === after) break;
      after = last;
    }
    return models;
  },
};

function compareVersions(a: number[], b: number[]): number {
  for (let i = 0; i < Math.max(a.length, b.length); i += 1) {
    const difference = (a[i] ?? 0) - (b[i] ?? 0);
    if (difference !== 0) return difference;
  }
  return 0;
}

function detectNewestLine(provider: CloudProviderId, models: ListedModel[]): string[] {
  if (provider === "gemini") {
    const flash = models.flatMap((model) => {
      const match = /^gemini-(\d+(?:\.\d+)*)-flash$/.exec(model.id);
      return match && model.callable ? [{ id: model.id, version: match[1].split(".").map(Number) }] : [];
    });
    flash.sort((a, b) => compareVersions(b.version, a.version));
    return [...new Set(flash.map((model) => model.id))];
  }
  if (provider === "anthropic") {
    const haiku = models.filter((model) => model.line === "haiku" || (model.line === undefined && model.id.startsWith("claude-haiku")));
    const time = (model: ListedModel) => {
      const parsed = model.createdAt === undefined ? Number.NaN : Date.parse(model.createdAt);
      return Number.isNaN(parsed) ? Number.NEGATIVE_INFINITY : parsed;
    };
    return [...new Set([...haiku].sort((a, b) => time(b) - time(a)).map((model) => model.id))];
  }
  return [];
}

export function composeModelChain(
  provider: CloudProviderId,
  recommendations: ModelRecommendations,
  catalog: ModelCatalog | null,
): string[] {
  const builtIn = BUILTIN_MODEL_RECOMMENDATIONS.providers[provider];
  const entry = recommendations.providers[provider] ?? builtIn;
  const detected = catalog?.detected ?? [];
  const ordered = entry.preferNewest
    ? [...detected, ...entry.candidates, ...builtIn.candidates]
    : [...entry.candidates, ...detected, ...builtIn.candidates];
  const chain = [...new Set(ordered)].filter((id) => !entry.exclude.includes(id) && !isRetiredGeminiId(id));
  const available = catalog?.available ?? [];
  if (available.length === 0) return chain;
  const reachable = chain.filter((id) => available.includes(id));
  return reachable.length > 0 ? reachable : chain;
}

/** Starts the refreshes without waiting for them; every failure is swallowed. */
export function refreshModelLists(options: { provider?: CloudProviderId; force?: boolean } = {}): void {
  void refreshModelRecommendations().catch(() => {});
  for (const provider of options.provider ? [options.provider] : CLOUD_PROVIDER_IDS) {
    void refreshModelCatalog(provider, { force: options.force }).catch(() => {});
  }
}

async function cachedChain(provider: CloudProviderId, refreshWhenStale: boolean): Promise<string[]> {
  const [recommendations, catalog] = await Promise.all([readCachedRecommendations(), readCachedCatalog(provider)]);
  const now = Date.now();
  if (refreshWhenStale && (!recommendations || !isFresh(recommendations.fetchedAt, now) || !catalog || !isFresh(catalog.fetchedAt, now))) {
    refreshModelLists({ provider });
  }
  return composeModelChain(provider, recommendations?.data ?? BUILTIN_MODEL_RECOMMENDATIONS, catalog);
}

/** The Auto chain from what is cached now; stale or missing lists are refreshed for next time. */
export const resolveAutoModelChain = (provider: CloudProviderId) => cachedChain(provider, true);

/** The same chain without starting a refresh, for the settings screens. */
export const peekAutoModelChain = (provider: CloudProviderId) => cachedChain(provider, false);

/** The models a stored setting stands for: the Auto chain, or the one pinned id. */
export async function modelIdsForSetting(provider: CloudProviderId, setting: string | null): Promise<string[]> {
  return isAutoModelSetting(setting) ? resolveAutoModelChain(provider) : [setting as string];
}

// One batch translation against the chosen engine: the local model server's OpenAI-compatible
// interface, or the user's own OpenAI-compatible server. The client libraries load on first use.
import { describeBaseUrlProblem, validateBaseUrl } from "../../analysis/providers/baseUrl";
import { CUSTOM_PLACEHOLDER_KEY, modelAnswerFetch } from "../../analysis/providers/modelHandles";
import { loadModelLibraries } from "../../analysis/providers/modelLibraries";
import { OLLAMA_API_KEY } from "../../analysis/providers/visionCall";
import { OLLAMA_DEFAULT_BASE_URL, fetchOllamaStatus } from "../../analysis/localServer/ollamaClient";
import { readApiKey } from "../../ipc";
import { APP_SETTINGS, readAppSetting } from "../../shell";
import type { TranslationHandle, TranslationProviderKind } from "./batchCall";

/** An answer larger than this is cut off and the call counts as failed. */
export const MAX_TRANSLATION_ANSWER_BYTES = 1024 * 1024;

export type CustomServerResolution =
  { ok: true; baseUrl: string; apiKeySlot: "custom" | "custom_translation" } | { ok: false; reason: string };

export function resolveCustomTranslationServer(input: {
  useVisionServer: boolean;
  ownBaseUrl: string | null | undefined;
  visionBaseUrl: string | null | undefined;
}): CustomServerResolution {
  const url = ((input.useVisionServer ? input.visionBaseUrl : input.ownBaseUrl) ?? "").trim();
  const owner = input.useVisionServer ? "vision Custom provider's" : "translation server's";
  if (url === "") return { ok: false, reason: `No Base URL set for the ${owner} server. Add one in Settings.` };
  const check = validateBaseUrl(url);
  if (!check.ok) return { ok: false, reason: `The ${owner} Base URL ${describeBaseUrlProblem(check.problem)}.` };
  return { ok: true, baseUrl: check.url, apiKeySlot: input.useVisionServer ? "custom" : "custom_translation" };
}

export async function readTranslationProviderKind(): Promise<TranslationProviderKind> {
  return (await readAppSetting(APP_SETTINGS.translationProvider)) === "custom" ? "custom" : "ollama";
}

async function readCustomServer(): Promise<CustomServerResolution> {
  const [useVision, own, vision] = await Promise.all([
    readAppSetting(APP_SETTINGS.translationCustomUseVisionServer),
    readAppSetting(APP_SETTINGS.translationCustomBaseUrl),
    readAppSetting(APP_SETTINGS.customBaseUrl),
  ]);
  return resolveCustomTranslationServer({ useVisionServer: useVision === "true", ownBaseUrl: own, visionBaseUrl: vision });
}

async function readOllamaBase(): Promise<string> {
  return (await readAppSetting(APP_SETTINGS.ollamaBaseUrl)) || OLLAMA_DEFAULT_BASE_URL;
}

/** Whether a batch could be sent now: the local server answers, or the custom server is configured. */
export async function isTranslationServerReachable(): Promise<boolean> {
  if ((await readTranslationProviderKind()) === "custom") return (await readCustomServer()).ok;
  return (await fetchOllamaStatus(await readOllamaBase())).running;
}

/**
 * The reasoning a server sent beside an empty answer (`reasoning_content`, or `reasoning` as some
 * local servers name it): reasoning models may leave their whole answer there.
 */
function reasoningOf(body: unknown): string | null {
  const message = (body as { choices?: { message?: Record<string, unknown> }[] } | undefined)?.choices?.[0]?.message;
  const reasoning = message?.reasoning_content ?? message?.reasoning;
  return typeof reasoning === "string" ? reasoning : null;
}

async function chatHandle(kind: TranslationProviderKind, baseURL: string, apiKey: string, modelName: string): Promise<TranslationHandle> {
  await loadModelLibraries("openai");
  const [{ createOpenAI }, { generateText }] = await Promise.all([
    import("@ai-sdk/openai"),
    import("../../analysis/providers/callLibrary"),
  ]);
  const model = createOpenAI({
    baseURL,
    apiKey,
    name: kind,
    fetch: modelAnswerFetch(MAX_TRANSLATION_ANSWER_BYTES, "The translation server's answer"),
  }).chat(modelName);
  return {
    kind,
    async generate(prompt, signal) {
      // No system prompt and no options: some small local models answer worse with either.
      const result = await generateText({ model, prompt, maxRetries: 0, abortSignal: signal });
      const inputTokens = result.usage.inputTokens ?? 0;
      const outputTokens = result.usage.outputTokens ?? 0;
      const text = result.text.trim() !== "" ? result.text : (reasoningOf(result.response.body) ?? result.text);
      return { text, inputTokens, outputTokens, totalTokens: result.usage.totalTokens ?? inputTokens + outputTokens };
    },
  };
}

export async function resolveTranslationModel(modelName: string): Promise<TranslationHandle> {
  if ((await readTranslationProviderKind()) === "ollama") {
    const base = validateBaseUrl(await readOllamaBase());
    if (!base.ok) throw new Error(`The Ollama Base URL ${describeBaseUrlProblem(base.problem)}.`);
    return chatHandle("ollama", `${base.url}/v1`, OLLAMA_API_KEY, modelName);
  }
  const server = await readCustomServer();
  if (!server.ok) throw new Error(server.reason);
  const key = await readApiKey(server.apiKeySlot);
  return chatHandle("custom", server.baseUrl, key || CUSTOM_PLACEHOLDER_KEY, modelName);
}

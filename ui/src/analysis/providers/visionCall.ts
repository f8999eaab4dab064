// The one call path of every analysis: set up the chosen provider's model and make the call,
// through the fallback chain for the cloud providers, once for the local and custom servers.
import type { LanguageModel } from "ai";
import { readApiKey } from "../../ipc/apiKeys";
import { APP_SETTINGS, readAppSetting } from "../../shell";
import { unloadOllamaModel } from "../localServer/ollamaClient";
import { OLLAMA_DEFAULT_BASE_URL, fetchOllamaStatus, resolveInstalledOllamaModel } from "../localServer/ollamaClient";
import { checkMinOllamaVersion } from "../localServer/modelNames";
import { absoluteHttpBase, describeBaseUrlProblem, validateBaseUrl } from "./baseUrl";
import { runModelFallbackChain } from "./fallbackChain";
import { anyAbortSignal, errorSearchText, isAbortError } from "./modelCallErrors";
import {
  CUSTOM_PROVIDER_OPTIONS,
  MODEL_CALL_SETTINGS,
  answerFetch,
  createCloudModel,
  createCustomProviderModel,
  thinkingProviderOptions,
  type ProviderOptions,
} from "./modelHandles";
import { CHAIN_LABELS, isCloudProvider, type ThinkingLevel } from "./providerKinds";
import { resolveCloudCallSettings } from "./visionSetup";
import { TEST_TIMINGS } from "../../testTimings";

/** What one call is given besides the model: spread into the library's call as it stands. */
export interface VisionCallOptions {
  abortSignal?: AbortSignal;
  providerOptions?: ProviderOptions;
  thinking?: ThinkingLevel;
  maxRetries: 0;
  /** Absent for a custom server, which may refuse a limit its context cannot hold. */
  maxOutputTokens?: number;
}

export type VisionCall<T> = (model: LanguageModel, options: VisionCallOptions) => Promise<T>;

/** The fixed key the local server's OpenAI-compatible endpoints are given. */
export const OLLAMA_API_KEY = "ollama";

function throwIfCancelled(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw signal.reason;
}

export async function callVisionModel<T>(provider: string, call: VisionCall<T>, cancelSignal?: AbortSignal): Promise<T> {
  throwIfCancelled(cancelSignal);
  if (isCloudProvider(provider)) {
    const { apiKey, modelIds, thinking } = await resolveCloudCallSettings(provider);
    const providerOptions = thinkingProviderOptions(provider, thinking);
    return runModelFallbackChain(
      modelIds,
      async (modelId, attemptSignal) =>
        call(await createCloudModel(provider, apiKey, modelId), {
          ...MODEL_CALL_SETTINGS,
          abortSignal: anyAbortSignal(attemptSignal, cancelSignal),
          providerOptions,
          thinking,
        }),
      { label: CHAIN_LABELS[provider], cancelSignal, timeoutMs: TEST_TIMINGS.modelAttemptTimeoutMs },
    );
  }
  if (provider !== "custom") {
    const model = await createOllamaVisionModel();
    throwIfCancelled(cancelSignal);
    return call(model, { ...MODEL_CALL_SETTINGS, abortSignal: cancelSignal });
  }
  const model = await createCustomModel();
  throwIfCancelled(cancelSignal);
  // No output limit: a server started with a small context refuses any request whose prompt
  // plus that limit exceeds it, though the answer itself would fit.
  return call(model, { maxRetries: 0, abortSignal: cancelSignal, providerOptions: CUSTOM_PROVIDER_OPTIONS }).catch((error: unknown) => {
    throw explainContextRefusal(error);
  });
}

const CONTEXT_REFUSAL = /context (?:length|window|size)|n_ctx|exceeds? the (?:available )?context|too many tokens/i;

/** A refusal for the request's length as a message that names the cause; anything else unchanged. */
function explainContextRefusal(error: unknown): unknown {
  if (!(error instanceof Error) || isAbortError(error) || !CONTEXT_REFUSAL.test(errorSearchText(error))) return error;
  return new Error(
    `The custom server's context is too small for this analysis. Start the server with a larger context size, then try again. (${error.message})`,
    { cause: error },
  );
}

async function createCustomModel(): Promise<LanguageModel> {
  const base = (await readAppSetting(APP_SETTINGS.customBaseUrl))?.trim();
  if (!base) throw new Error("No server URL set for the custom provider. Add one in Settings first.");
  const check = validateBaseUrl(base);
  if (!check.ok) throw new Error(`The custom provider's Base URL ${describeBaseUrlProblem(check.problem)}. Fix it in Settings.`);
  const model = (await readAppSetting(APP_SETTINGS.customModel))?.trim();
  if (!model) throw new Error("No model name set for the custom provider. Add one in Settings first.");
  return createCustomProviderModel(check.url, (await readApiKey("custom")) || null, model);
}

/** The local server's base URL as saved, or the default. */
export async function readOllamaBaseUrl(): Promise<string> {
  return (await readAppSetting(APP_SETTINGS.ollamaBaseUrl)) || OLLAMA_DEFAULT_BASE_URL;
}

async function resolvedOllamaModel(base: string): Promise<string | null> {
  const saved = (await readAppSetting(APP_SETTINGS.ollamaModel))?.trim();
  return saved ? resolveInstalledOllamaModel(base, saved) : null;
}

/**
 * The local server's model through its Chat Completions endpoint, which every server version the
 * catalogue admits answers (its Responses endpoint came later).
 */
export async function createOllamaVisionModel(): Promise<LanguageModel> {
  const saved = await readOllamaBaseUrl();
  const base = absoluteHttpBase(saved);
  if (base === null) throw new Error(`The Ollama server address "${saved}" must start with http:// or https://. Fix it in Settings.`);
  const name = await resolvedOllamaModel(base);
  if (name === null) throw new Error("No Ollama model name set. Add one in Settings first.");
  await requireStructuredOutputs(base);
  const translation = (await readAppSetting(APP_SETTINGS.ollamaTranslationModel))?.trim();
  // Two models at once may not fit in memory; the translation model reloads when it is next used.
  if (translation && translation !== name) await unloadOllamaModel(base, translation).catch(() => false);
  const { createOpenAI } = await import("@ai-sdk/openai");
  return createOpenAI({ baseURL: `${base}/v1`, apiKey: OLLAMA_API_KEY, name: "ollama", fetch: answerFetch }).chat(name);
}

/** The first local server version that holds an answer to the JSON schema sent with the call. */
export const OLLAMA_STRUCTURED_OUTPUT_VERSION = "0.5.0";

/**
 * Refuses an older server, whose answers may fail validation with no hint of why. A server
 * whose version cannot be read is let through: the call itself says whether it answers.
 */
async function requireStructuredOutputs(base: string): Promise<void> {
  const status = await fetchOllamaStatus(base);
  if (!status.running) return;
  const check = checkMinOllamaVersion(status.version, OLLAMA_STRUCTURED_OUTPUT_VERSION);
  if (check.status === "outdated") {
    throw new Error(
      `Ollama ${check.installed} cannot keep an analysis's answers to the requested format. Update Ollama to version ${check.required} or newer, then try again.`,
    );
  }
}

/** Unloads the analysis model from the local server's memory; never fails. */
export async function unloadVisionModel(): Promise<void> {
  try {
    const base = absoluteHttpBase(await readOllamaBaseUrl());
    const name = base === null ? null : await resolvedOllamaModel(base);
    if (base !== null && name !== null) await unloadOllamaModel(base, name);
  } catch {
    // Housekeeping never fails a call.
  }
}

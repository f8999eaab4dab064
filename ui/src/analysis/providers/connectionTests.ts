// "Test connection" of the settings screens: can the server be reached with what is saved, and
// does it list the model typed in. A key goes only to the address that passed the check.
import { readApiKey } from "../../ipc/apiKeys";
import { HttpStatusError } from "../../ipc/errorTexts";
import { connectionTestFailure, requireNetworkFor, type ConnectionTestFailure } from "../../shell";
import { catalogMatchOptions, matchInstalledModel } from "../localServer/modelNames";
import { listOllamaModelsWithin } from "../localServer/ollamaClient";
import { absoluteHttpBase, validateBaseUrl } from "./baseUrl";
import { readJsonResponse } from "./responseLimits";

export const CONNECTION_TEST_TIMEOUT_MS = 8000;

export type ConnectionTestResult = { status: "ok"; missingModel?: string } | ConnectionTestFailure;

const ok = (name: string | undefined, listed: boolean | null): ConnectionTestResult =>
  name && listed === false ? { status: "ok", missingModel: name } : { status: "ok" };

async function getChecked(url: string, headers: Record<string, string> = {}): Promise<Response> {
  requireNetworkFor(url);
  const response = await fetch(url, { headers, cache: "no-store", signal: AbortSignal.timeout(CONNECTION_TEST_TIMEOUT_MS) });
  if (!response.ok) throw new HttpStatusError(response.status, `HTTP ${response.status} ${response.statusText} — GET ${url}`);
  return response;
}

/** The ids a model list names: the answer itself when it is a list, else its `data`; null when neither. */
export function listedModelIds(answer: unknown): string[] | null {
  const list = Array.isArray(answer)
    ? answer
    : typeof answer === "object" && answer !== null
      ? (answer as { data?: unknown }).data
      : undefined;
  if (!Array.isArray(list)) return null;
  return list.flatMap((item) => (typeof item === "object" && item !== null && typeof item.id === "string" ? [item.id as string] : []));
}

/** Null when the address cannot be used at all, so nothing is sent. */
export async function testOpenAiCompatibleServer(baseUrl: string, keySlot: string, model?: string): Promise<ConnectionTestResult | null> {
  const check = validateBaseUrl(baseUrl);
  if (!check.ok) return null;
  try {
    const apiKey = await readApiKey(keySlot);
    const response = await getChecked(`${check.url}/models`, apiKey ? { Authorization: `Bearer ${apiKey}` } : {});
    const ids = listedModelIds(await readJsonResponse(response));
    const name = model?.trim();
    return ok(name, ids === null || ids.length === 0 || !name ? null : ids.includes(name));
  } catch (failure) {
    return connectionTestFailure(failure);
  }
}

/**
 * Reachability by the version endpoint, then the installed list. A saved name counts as missing
 * only when analysis could not call it either (so "qwen2.5vl" with only qwen2.5vl:7b installed
 * is found, as the call resolves it).
 */
export async function testOllamaServer(baseUrl: string, model?: string): Promise<ConnectionTestResult | null> {
  const base = absoluteHttpBase(baseUrl);
  if (base === null) return null;
  try {
    await getChecked(`${base}/api/version`);
    const name = model?.trim();
    if (!name) return { status: "ok" };
    const installed = await listOllamaModelsWithin(base, CONNECTION_TEST_TIMEOUT_MS);
    return ok(name, matchInstalledModel(name, installed, catalogMatchOptions(name)).match !== "none");
  } catch (failure) {
    return connectionTestFailure(failure);
  }
}

// The local model server's native endpoints: version, installed models, downloads with their
// progress stream, and the housekeeping of loaded models. Only absolute http(s) base URLs are
// asked: a bare "host:port" would resolve against the page's own origin.
import { HttpStatusError } from "../../ipc/errorTexts";
import { absoluteHttpBase } from "../providers/baseUrl";
import { anyAbortSignal } from "../providers/modelCallErrors";
import { MAX_STREAM_LINE_CHARS, ResponseTooLargeError, readJsonResponse } from "../providers/responseLimits";
import { matchInstalledModel, catalogMatchOptions, type OllamaInstalledModel } from "./modelNames";

export const OLLAMA_DEFAULT_BASE_URL = "http://127.0.0.1:11434";
export const OLLAMA_REQUEST_TIMEOUT_MS = 3000;
export const OLLAMA_HOUSEKEEPING_TIMEOUT_MS = 5000;

export interface OllamaStatus {
  running: boolean;
  version?: string;
}

export interface OllamaPullProgress {
  status: string;
  total?: number;
  completed?: number;
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

function requireBase(baseUrl: string): string {
  const base = absoluteHttpBase(baseUrl);
  if (base === null) throw new Error(`The Ollama address "${baseUrl}" must start with http:// or https://`);
  return base;
}

export async function fetchOllamaStatus(baseUrl: string): Promise<OllamaStatus> {
  const base = absoluteHttpBase(baseUrl);
  if (base === null) return { running: false };
  try {
    const response = await fetch(`${base}/api/version`, { signal: AbortSignal.timeout(OLLAMA_REQUEST_TIMEOUT_MS) });
    if (!response.ok) return { running: false };
    const body = await readJsonResponse(response).catch(() => null);
    return isObject(body) && typeof body.version === "string" ? { running: true, version: body.version } : { running: true };
  } catch {
    return { running: false };
  }
}

function installedModelOf(item: Record<string, unknown>): OllamaInstalledModel | null {
  if (typeof item.name !== "string") return null;
  const details = isObject(item.details) ? item.details : {};
  const model: OllamaInstalledModel = {
    name: item.name,
    sizeBytes: typeof item.size === "number" ? item.size : 0,
    digest: typeof item.digest === "string" ? item.digest : "",
    modifiedAt: typeof item.modified_at === "string" ? item.modified_at : "",
  };
  if (typeof details.family === "string") model.family = details.family;
  if (Array.isArray(details.families)) model.families = details.families.filter((f): f is string => typeof f === "string");
  return model;
}

/** The objects of the `models` list a GET of `path` answers (an absent list is empty). */
async function getModelEntries(baseUrl: string, path: string, timeoutMs: number): Promise<Record<string, unknown>[]> {
  const response = await fetch(`${requireBase(baseUrl)}${path}`, { signal: AbortSignal.timeout(timeoutMs) });
  if (!response.ok) throw new HttpStatusError(response.status, `Ollama ${path} returned ${response.status}`);
  const body = await readJsonResponse(response);
  return isObject(body) && Array.isArray(body.models) ? body.models.filter(isObject) : [];
}

export const listOllamaModels = (baseUrl: string) => listOllamaModelsWithin(baseUrl, OLLAMA_REQUEST_TIMEOUT_MS);

/** The installed models, asked with the given time limit. */
export async function listOllamaModelsWithin(baseUrl: string, timeoutMs: number): Promise<OllamaInstalledModel[]> {
  const entries = await getModelEntries(baseUrl, "/api/tags", timeoutMs);
  return entries.flatMap((item) => {
    const model = installedModelOf(item);
    return model ? [model] : [];
  });
}

/** The installed name to call for a saved one; the saved name itself when the list cannot be read. */
export async function resolveInstalledOllamaModel(baseUrl: string, saved: string): Promise<string> {
  try {
    return matchInstalledModel(saved, await listOllamaModels(baseUrl), catalogMatchOptions(saved)).name;
  } catch {
    return saved;
  }
}

/**
 * Reads a stream of JSON lines as it arrives: text decoded across chunk boundaries (a character
 * may be split between two chunks), lines split at "\n", the last partial line kept for the next
 * chunk. A line longer than the limit fails rather than grow without end.
 */
export class JsonLineSplitter {
  private readonly decoder = new TextDecoder();
  private buffer = "";

  constructor(private readonly onLine: (line: string) => void) {}

  push(chunk: Uint8Array): void {
    this.take(this.decoder.decode(chunk, { stream: true }));
  }

  end(): void {
    this.take(this.decoder.decode());
    if (this.buffer.trim() !== "") this.onLine(this.buffer);
    this.buffer = "";
  }

  private take(text: string): void {
    let start = 0;
    let newline = text.indexOf("\n");
    if (newline === -1) {
      this.buffer += text;
    } else {
      this.onLine(this.buffer + text.slice(0, newline));
      start = newline + 1;
      while ((newline = text.indexOf("\n", start)) !== -1) {
        this.onLine(text.slice(start, newline));
        start = newline + 1;
      }
      this.buffer = text.slice(start);
    }
    if (this.buffer.length > MAX_STREAM_LINE_CHARS) throw new ResponseTooLargeError("A line of the server's stream", MAX_STREAM_LINE_CHARS);
  }
}

/** One line of a download stream: its progress, or null for a line to skip; an {"error"} line throws. */
export function readPullLine(line: string): OllamaPullProgress | null {
  const trimmed = line.trim();
  if (!trimmed) return null;
  let value: unknown;
  try {
    value = JSON.parse(trimmed);
  } catch {
    return null;
  }
  if (!isObject(value)) return null;
  if (typeof value.error === "string") throw new Error(value.error);
  if (typeof value.status !== "string") return null;
  const progress: OllamaPullProgress = { status: value.status };
  if (typeof value.total === "number") progress.total = value.total;
  if (typeof value.completed === "number") progress.completed = value.completed;
  return progress;
}

export async function pullOllamaModel(
  baseUrl: string,
  name: string,
  onProgress: (progress: OllamaPullProgress) => void,
  signal?: AbortSignal,
): Promise<void> {
  const response = await fetch(`${requireBase(baseUrl)}/api/pull`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ name, stream: true }),
    signal,
  });
  if (!response.ok || !response.body) {
    const reason = response.ok ? null : await refusalReason(response);
    throw new Error(`Ollama /api/pull returned ${response.status}${reason ? `: ${reason}` : ""}`);
  }
  let lastStatus: string | undefined;
  const splitter = new JsonLineSplitter((line) => {
    const progress = readPullLine(line);
    if (progress) {
      lastStatus = progress.status;
      onProgress(progress);
    }
  });
  const reader = response.body.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      splitter.push(value);
    }
    splitter.end();
  } catch (error) {
    await reader.cancel().catch(() => {});
    throw error;
  }
  if (lastStatus === "success") return;
  if (lastStatus !== undefined) throw new Error(`Ollama pull ended unexpectedly (last status: "${lastStatus}").`);
  throw new Error("Ollama pull ended unexpectedly with no status reported.");
}

/** Names of the models the server holds in memory now. */
export async function listLoadedOllamaModels(baseUrl: string): Promise<string[]> {
  const entries = await getModelEntries(baseUrl, "/api/ps", OLLAMA_HOUSEKEEPING_TIMEOUT_MS);
  return entries.flatMap((item) => {
    const name = typeof item.name === "string" ? item.name : item.model;
    return typeof name === "string" ? [name] : [];
  });
}

const sameModel = (a: string, b: string) => a.replace(/:latest$/, "") === b.replace(/:latest$/, "");

/** Asks the server to drop a loaded model from memory; false when it was not loaded or anything failed. */
export async function unloadOllamaModel(baseUrl: string, name: string, signal?: AbortSignal): Promise<boolean> {
  try {
    const loaded = (await listLoadedOllamaModels(baseUrl)).find((model) => sameModel(model, name));
    if (loaded === undefined) return false;
    const response = await fetch(`${requireBase(baseUrl)}/api/generate`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ model: loaded, keep_alive: 0 }),
      signal: anyAbortSignal(AbortSignal.timeout(OLLAMA_HOUSEKEEPING_TIMEOUT_MS), signal),
    });
    return response.ok;
  } catch {
    return false;
  }
}

export type PullTexts = { diskSpace: string; modelNotFound: string; connectionLost: string };

/** The longest refusal body read for its reason. */
const MAX_REFUSAL_BYTES = 64 * 1024;

/** The server's own words for a refusal ({"error": "…"}), or null when it gives none. */
async function refusalReason(response: Response): Promise<string | null> {
  try {
    const body = await readJsonResponse(response, MAX_REFUSAL_BYTES);
    const error = typeof body === "object" && body !== null ? (body as { error?: unknown }).error : undefined;
    return typeof error === "string" && error.trim() !== "" ? error.trim() : null;
  } catch {
    return null;
  }
}

export function describePullError(error: unknown, texts: PullTexts): string {
  const message = error instanceof Error ? error.message : String(error);
  const lower = message.toLowerCase();
  if (/no space left|not enough space|insufficient space|disk space|enospc/.test(lower)) return texts.diskSpace;
  if (lower.includes("file does not exist") || (lower.includes("manifest") && lower.includes("not found"))) return texts.modelNotFound;
  if (/failed to fetch|networkerror|network error|econnrefused|timed out|timeout|connection/.test(lower)) return texts.connectionLost;
  return message;
}

/** Restartable timer that runs `run` after `delayMs` unless cancelled or restarted; failures ignored. */
export function createIdleUnloader(run: () => Promise<unknown> | unknown, delayMs = 60_000): { schedule(): void; cancel(): void } {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const cancel = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  return {
    schedule() {
      cancel();
      timer = setTimeout(() => {
        timer = undefined;
        void Promise.resolve()
          .then(run)
          .catch(() => {});
      }, delayMs);
    },
    cancel,
  };
}

// The page's side of the embedding worker: the wrapper's three calls as messages. The worker
// (and with it the model runtime) starts on the first call.
import { MODEL_HUB_URL } from "../../endpoints";

export interface EmbeddingRequest {
  id: number;
  op: "load" | "passages" | "query";
  texts: string[];
  hub: string;
}

export interface EmbeddingAnswer {
  id: number;
  vectors?: Float32Array[];
  error?: { name: string; message: string };
}

let worker: Worker | null = null;
let nextId = 0;
const waiting = new Map<number, { resolve: (vectors: Float32Array[]) => void; reject: (error: Error) => void }>();

function failAll(error: Error) {
  for (const entry of waiting.values()) entry.reject(error);
  waiting.clear();
}

function embeddingWorker(): Worker {
  if (worker) return worker;
  worker = new Worker(new URL("./embedding.worker.ts", import.meta.url), { type: "module" });
  worker.onmessage = (event: MessageEvent<EmbeddingAnswer>) => {
    const entry = waiting.get(event.data.id);
    if (!entry) return;
    waiting.delete(event.data.id);
    if (event.data.vectors) entry.resolve(event.data.vectors);
    else
      entry.reject(Object.assign(new Error(event.data.error?.message ?? "Embedding failed"), { name: event.data.error?.name ?? "Error" }));
  };
  // A worker that cannot start fails what waits on it; the next call tries a new one.
  worker.onerror = (event) => {
    event.preventDefault();
    worker?.terminate();
    worker = null;
    failAll(new Error(`The embedding worker stopped: ${event.message || "it could not start"}`));
  };
  return worker;
}

function ask(op: EmbeddingRequest["op"], texts: string[]): Promise<Float32Array[]> {
  return new Promise((resolve, reject) => {
    const id = (nextId += 1);
    waiting.set(id, { resolve, reject });
    try {
      embeddingWorker().postMessage({ id, op, texts, hub: MODEL_HUB_URL } satisfies EmbeddingRequest);
    } catch (error) {
      waiting.delete(id);
      reject(error instanceof Error ? error : new Error(String(error)));
    }
  });
}

let loading: Promise<void> | null = null;

/** Loads the model once per page; the same promise, a failed one included, serves every caller. */
export function loadEmbeddingModel(): Promise<void> {
  loading ??= ask("load", []).then(() => undefined);
  return loading;
}

export function embedTagPassages(tags: readonly string[]): Promise<Float32Array[]> {
  return ask("passages", [...tags]);
}

export async function embedSearchQuery(text: string): Promise<Float32Array> {
  return (await ask("query", [text]))[0];
}

// The sentence-embedding model: one feature-extraction pipeline per thread, made on the first
// request; the same promise, a failed one included, serves every later request. Only the
// embedding worker (and Node tests) import this module: the runtime never lands on the page.
import { env, pipeline, type FeatureExtractionPipeline } from "@huggingface/transformers";
import { EMBEDDING_MODEL_ID } from "./vectors";

export interface EmbeddingRuntimeOptions {
  /** Where the model files are fetched from: the hub's base address. */
  remoteHost?: string;
  /** A folder holding <model id>/… to load from instead (Node). */
  localModelPath?: string;
  allowRemoteModels: boolean;
  /** The runtime's WebAssembly loader script and binary, served with the page's own assets. */
  wasmPaths?: { mjs: string; wasm: string };
}

let device: "wasm" | undefined;

export function configureEmbeddingRuntime(options: EmbeddingRuntimeOptions): void {
  env.allowRemoteModels = options.allowRemoteModels;
  env.allowLocalModels = options.localModelPath !== undefined;
  if (options.localModelPath !== undefined) env.localModelPath = options.localModelPath;
  // Node keeps fetched files in a folder cache that would outlive a change of model folder.
  env.useFSCache = false;
  if (options.remoteHost !== undefined) env.remoteHost = options.remoteHost.replace(/\/*$/, "/");
  const onnx = env.backends.onnx as { wasm?: { numThreads?: number; wasmPaths?: unknown; proxy?: boolean } };
  if (onnx.wasm) {
    onnx.wasm.numThreads = 1;
    onnx.wasm.proxy = false;
    if (options.wasmPaths) onnx.wasm.wasmPaths = { ...options.wasmPaths };
  }
  device = options.wasmPaths ? "wasm" : undefined;
}

let model: Promise<FeatureExtractionPipeline> | null = null;

export function loadEmbeddingModel(): Promise<FeatureExtractionPipeline> {
  model ??= pipeline("feature-extraction", EMBEDDING_MODEL_ID, { dtype: "q8", ...(device ? { device } : {}) });
  return model;
}

async function embed(texts: string[]): Promise<Float32Array[]> {
  const extractor = await loadEmbeddingModel();
  const output = await extractor(texts, { pooling: "mean", normalize: true });
  const data = output.data as Float32Array;
  const dim = output.dims[output.dims.length - 1];
  return texts.map((_, i) => data.slice(i * dim, (i + 1) * dim));
}

/** One unit vector per tag, in order, each embedded as a passage. */
export function embedTagPassages(tags: readonly string[]): Promise<Float32Array[]> {
  return tags.length === 0 ? Promise.resolve([]) : embed(tags.map((tag) => `passage: ${tag}`));
}

/** The unit vector of a search text, embedded as a query, untrimmed. */
export async function embedSearchQuery(text: string): Promise<Float32Array> {
  return (await embed([`query: ${text}`]))[0];
}

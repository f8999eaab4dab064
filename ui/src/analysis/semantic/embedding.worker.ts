// The embedding worker: the model and its runtime live here, so inference never runs on the
// page's thread. The runtime's loader and WebAssembly binary come from the page's own assets.
import wasmMjs from "onnxruntime-web/ort-wasm-simd-threaded.asyncify.mjs?url";
import wasm from "onnxruntime-web/ort-wasm-simd-threaded.asyncify.wasm?url";
import { configureEmbeddingRuntime, embedSearchQuery, embedTagPassages, loadEmbeddingModel } from "./embeddingModel";
import type { EmbeddingRequest, EmbeddingAnswer } from "./embeddingClient";

const scope = self as unknown as { postMessage(message: EmbeddingAnswer, transfer: Transferable[]): void; onmessage: unknown };
let configured = false;

async function answer(request: EmbeddingRequest): Promise<Float32Array[]> {
  if (!configured) {
    configureEmbeddingRuntime({
      allowRemoteModels: true,
      remoteHost: request.hub,
      wasmPaths: { mjs: new URL(wasmMjs, self.location.href).href, wasm: new URL(wasm, self.location.href).href },
    });
    configured = true;
  }
  if (request.op === "load") {
    await loadEmbeddingModel();
    return [];
  }
  return request.op === "passages" ? embedTagPassages(request.texts) : [await embedSearchQuery(request.texts[0] ?? "")];
}

scope.onmessage = (event: MessageEvent<EmbeddingRequest>) => {
  const request = event.data;
  answer(request).then(
    (vectors) =>
      scope.postMessage(
        { id: request.id, vectors },
        vectors.map((v) => v.buffer as ArrayBuffer),
      ),
    (error: unknown) => {
      const e = error instanceof Error ? error : new Error(String(error));
      scope.postMessage({ id: request.id, error: { name: e.name, message: e.message } }, []);
    },
  );
};

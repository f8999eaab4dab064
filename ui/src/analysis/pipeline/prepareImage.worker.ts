// Prepares pictures off the page's thread.
import { prepareVisionImage } from "./prepareImage";

interface PrepareRequest {
  id: number;
  bytes: Uint8Array;
  mediaType: string;
  limit: number;
}

self.onmessage = (event: MessageEvent<PrepareRequest>) => {
  const { id, bytes, mediaType, limit } = event.data;
  prepareVisionImage(bytes, mediaType, limit).then(
    (prepared) => self.postMessage({ id, prepared }, { transfer: [prepared.bytes.buffer] }),
    (error: unknown) =>
      self.postMessage({
        id,
        error: error instanceof Error ? { name: error.name, message: error.message } : { name: "Error", message: String(error) },
      }),
  );
};

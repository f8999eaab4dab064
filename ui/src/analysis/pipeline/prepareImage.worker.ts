// Prepares pictures off the page's thread.
import { bytesOfData } from "../../ipc/base64";
import { prepareVisionImage } from "./prepareImage";

interface PrepareRequest {
  id: number;
  /** The file's bytes, or their base64 text as the shell sent it, decoded here. */
  data: Uint8Array | string;
  mediaType: string;
  limit: number;
}

self.onmessage = (event: MessageEvent<PrepareRequest>) => {
  const { id, data, mediaType, limit } = event.data;
  Promise.resolve()
    .then(() => prepareVisionImage(bytesOfData(data), mediaType, limit))
    .then(
      (prepared) => self.postMessage({ id, prepared }, { transfer: [prepared.bytes.buffer] }),
      (error: unknown) =>
        self.postMessage({
          id,
          error: error instanceof Error ? { name: error.name, message: error.message } : { name: "Error", message: String(error) },
        }),
    );
};

// Prepares pictures off the page's thread.
import { bytesOfFile, type FileData } from "./pictureFile";
import { prepareVisionImage } from "./prepareImage";

interface PrepareRequest {
  id: number;
  /** The file's bytes, or the Blob the asset protocol answered, read here. */
  data: FileData;
  mediaType: string;
  limit: number;
}

self.onmessage = (event: MessageEvent<PrepareRequest>) => {
  const { id, data, mediaType, limit } = event.data;
  bytesOfFile(data)
    .then((bytes) => prepareVisionImage(bytes, mediaType, limit))
    .then(
      (prepared) => self.postMessage({ id, prepared }, { transfer: [prepared.bytes.buffer] }),
      (error: unknown) =>
        self.postMessage({
          id,
          error: error instanceof Error ? { name: error.name, message: error.message } : { name: "Error", message: String(error) },
        }),
    );
};

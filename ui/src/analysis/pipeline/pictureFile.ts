// A picture file as the analysis reads it: the Blob the asset protocol answered, or its bytes.

export type FileData = Uint8Array | Blob;

export async function bytesOfFile(data: FileData): Promise<Uint8Array> {
  return data instanceof Uint8Array ? data : new Uint8Array(await data.arrayBuffer());
}

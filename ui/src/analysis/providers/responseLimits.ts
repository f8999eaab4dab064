// Reading servers' answers with a ceiling: a JSON answer over 16 MiB, or one line of a streamed
// answer over 1 MiB, fails with a clear message instead of filling the page's memory.
export const MAX_JSON_RESPONSE_BYTES = 16 * 1024 * 1024;
export const MAX_STREAM_LINE_CHARS = 1024 * 1024;

export class ResponseTooLargeError extends Error {
  constructor(what: string, limit: number) {
    super(`${what} is larger than ${limit / (1024 * 1024)} MiB`);
    this.name = "ResponseTooLargeError";
  }
}

/** The body's chunks in order; throws ResponseTooLargeError, naming `what`, past the limit, reading no further. */
export async function readCappedBody(response: Response, limit: number, what: string): Promise<Uint8Array[]> {
  const chunks: Uint8Array[] = [];
  if (!response.body) return chunks;
  const reader = response.body.getReader();
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > limit) {
      await reader.cancel().catch(() => {});
      throw new ResponseTooLargeError(what, limit);
    }
    chunks.push(value);
  }
  return chunks;
}

/** The body as JSON; throws ResponseTooLargeError past the limit, reading no further. */
export async function readJsonResponse(response: Response, limit: number = MAX_JSON_RESPONSE_BYTES): Promise<unknown> {
  const declared = Number(response.headers.get("content-length"));
  if (Number.isFinite(declared) && declared > limit) {
    await response.body?.cancel().catch(() => {});
    throw new ResponseTooLargeError("The server's answer", limit);
  }
  if (!response.body) return JSON.parse(await response.text());
  const chunks = await readCappedBody(response, limit, "The server's answer");
  const bytes = new Uint8Array(chunks.reduce((size, chunk) => size + chunk.byteLength, 0));
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return JSON.parse(new TextDecoder().decode(bytes));
}

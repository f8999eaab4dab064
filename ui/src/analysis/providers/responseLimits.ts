// Reading servers' answers with a ceiling: an answer past its bound (16 MiB for a JSON answer,
// 1 MiB for a translation, the output limit's worth for an analysis, 1 MiB for one line of a
// streamed answer) fails with a clear message instead of filling the page's memory. One reader
// serves them all; only the bound and the error differ.
import { requireNetworkFor } from "../../shell";

export const MAX_JSON_RESPONSE_BYTES = 16 * 1024 * 1024;
export const MAX_STREAM_LINE_CHARS = 1024 * 1024;

export class ResponseTooLargeError extends Error {
  constructor(what: string, limit: number) {
    super(`${what} is larger than ${limit / (1024 * 1024)} MiB`);
    this.name = "ResponseTooLargeError";
  }
}

/** What a reader throws past its bound. */
export type TooLarge = () => Error;

const tooLargeNaming =
  (what: string, limit: number): TooLarge =>
  () =>
    new ResponseTooLargeError(what, limit);

/**
 * The body's chunks in order. A declared length past the limit fails before any byte is read;
 * a body that runs past it fails the moment it does, and the rest is never read: the reader is
 * cancelled, which closes the connection.
 */
export async function readCappedBody(response: Response, limit: number, tooLarge: TooLarge): Promise<Uint8Array[]> {
  const declared = Number(response.headers.get("content-length"));
  if (Number.isFinite(declared) && declared > limit) {
    await response.body?.cancel().catch(() => {});
    throw tooLarge();
  }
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
      throw tooLarge();
    }
    chunks.push(value);
  }
  return chunks;
}

/** The body as JSON; throws ResponseTooLargeError past the limit, reading no further. */
export async function readJsonResponse(response: Response, limit: number = MAX_JSON_RESPONSE_BYTES): Promise<unknown> {
  if (!response.body) return JSON.parse(await response.text());
  const chunks = await readCappedBody(response, limit, tooLargeNaming("The server's answer", limit));
  const bytes = new Uint8Array(chunks.reduce((size, chunk) => size + chunk.byteLength, 0));
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return JSON.parse(new TextDecoder().decode(bytes));
}

/**
 * A fetch for a model client library: each answer's body is read through `readCappedBody` before
 * the library sees it, so an answer past the limit fails the call with `tooLarge` (or, given a
 * text, a ResponseTooLargeError naming it) having read no further than the limit.
 */
export function cappedFetch(limit: number, tooLarge: TooLarge | string): typeof fetch {
  const fail = typeof tooLarge === "string" ? tooLargeNaming(tooLarge, limit) : tooLarge;
  return async (input, init) => {
    requireNetworkFor(input);
    const response = await fetch(input, init);
    if (!response.body) return response;
    const chunks = await readCappedBody(response, limit, fail);
    return new Response(new Blob(chunks as BlobPart[]), {
      status: response.status,
      statusText: response.statusText,
      headers: response.headers,
    });
  };
}

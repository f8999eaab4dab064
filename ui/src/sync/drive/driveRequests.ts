// How every drive request is sent and its answer read: one fetch that names a failed request,
// the access token an operation carries, the reading of JSON bodies and failed answers, and the
// body of a multipart upload.
import { requireNetworkFor } from "../../shell";
import { SyncHttpError } from "./errors";

/** Sends one request; a network failure becomes a TypeError naming the method and path. */
export async function driveFetch(url: string, init: RequestInit = {}, adapterSignal: AbortSignal | null = null): Promise<Response> {
  // Only reads need "no-store"; on a write it would also skip the browser's cache of CORS
  // preflights and double every upload's round trips.
  requireNetworkFor(url);
  const read = (init.method ?? "GET") === "GET";
  const request: RequestInit = { ...(read ? { cache: "no-store" as const } : {}), ...init };
  if (!init.signal && adapterSignal) request.signal = adapterSignal;
  try {
    return await fetch(url, request);
  } catch (error) {
    if (error instanceof TypeError) {
      throw new TypeError(`${init.method ?? "GET"} ${new URL(url).pathname}: ${error.message}`);
    }
    throw error;
  }
}

/** Seconds from a Retry-After header: a count of seconds or an HTTP date, never negative. */
export function parseRetryAfter(header: string | null, now = Date.now()): number | null {
  if (header === null || header.trim() === "") return null;
  const text = header.trim();
  if (/^\d+(\.\d+)?$/.test(text)) return Number(text);
  const at = Date.parse(text);
  if (Number.isNaN(at)) return null;
  return Math.max(0, Math.ceil((at - now) / 1000));
}

export async function toSyncHttpError(label: string, response: Response): Promise<SyncHttpError> {
  let reason: string | null = null;
  try {
    const body = (await response.json()) as { error?: { errors?: { reason?: unknown }[] } };
    const first = body?.error?.errors?.[0]?.reason;
    if (typeof first === "string") reason = first;
  } catch {
    // A body that is not JSON carries no reason.
  }
  return new SyncHttpError(label, response.status, reason, parseRetryAfter(response.headers.get("retry-after")));
}

/** A success answer whose body is not the JSON the call expects fails that call. */
export class UnexpectedAnswerError extends Error {
  override name = "UnexpectedAnswerError";
  constructor(label: string, what: string) {
    super(`${label} answered without ${what}`);
  }
}

export async function readJson(label: string, response: Response): Promise<Record<string, unknown>> {
  // A body cut off by the network stays a network failure (a TypeError); only a body that
  // arrived whole and is not JSON is an unexpected answer.
  const text = await response.text();
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch {
    throw new UnexpectedAnswerError(label, "a JSON body");
  }
  if (typeof body !== "object" || body === null || Array.isArray(body)) throw new UnexpectedAnswerError(label, "a JSON object");
  return body as Record<string, unknown>;
}

/**
 * The access token of one operation. A renewal after the drive refused it replaces the value, so
 * the operation's later requests carry the renewed token instead of meeting the refusal again.
 */
export interface Credential {
  token: string;
}

export const credentialOf = (token: string | Credential): Credential => (typeof token === "string" ? { token } : token);

/** The labels of an upload's failures, the same for a simple and a resumable upload. */
export const CREATE_LABEL = "Drive upload (create)";
export const UPDATE_LABEL = "Drive upload (update)";

/** Bodies up to this size are sent as one buffer. */
const JOINED_BODY_MAX_BYTES = 4 * 1024 * 1024;

/**
 * A small body goes as one buffer, which Chromium hands to the network service with the request;
 * a Blob is registered with the browser process and read back from it, a cost every small upload
 * paid. A large body stays a Blob, which joins the parts without another copy of the file on the
 * page's heap.
 */
export function multipartBody(head: Uint8Array, bytes: Uint8Array, tail: Uint8Array): BodyInit {
  const length = head.length + bytes.length + tail.length;
  if (length > JOINED_BODY_MAX_BYTES)
    return new Blob([head as Uint8Array<ArrayBuffer>, bytes as Uint8Array<ArrayBuffer>, tail as Uint8Array<ArrayBuffer>]);
  const joined = new Uint8Array(length);
  joined.set(head);
  joined.set(bytes, head.length);
  joined.set(tail, head.length + bytes.length);
  return joined;
}

// How every drive request is sent and its answer read: one fetch that names a failed request,
// the same for an upload sent from the upload worker, the access token an operation carries, and
// the reading of JSON bodies and failed answers.
import { requireNetworkFor } from "../../shell";
import { SyncHttpError } from "./errors";
import type { UploadRequest } from "./uploadBodies";
import { sendUploadRequest } from "./transferThread";

/** Sends one request; a network failure becomes a TypeError naming the method and path. */
export function driveFetch(url: string, init: RequestInit = {}, adapterSignal: AbortSignal | null = null): Promise<Response> {
  // Only reads need "no-store"; on a write it would also skip the browser's cache of CORS
  // preflights and double every upload's round trips.
  const read = (init.method ?? "GET") === "GET";
  const request: RequestInit = { ...(read ? { cache: "no-store" as const } : {}), ...init };
  if (!init.signal && adapterSignal) request.signal = adapterSignal;
  return named(url, init.method ?? "GET", () => fetch(url, request));
}

/** Sends an upload, its body built and sent off the page's thread where a worker can start. */
export function driveUpload(request: UploadRequest, adapterSignal: AbortSignal | null): Promise<Response> {
  return named(request.url, request.method, () => sendUploadRequest(request, adapterSignal));
}

async function named(url: string, method: string, send: () => Promise<Response>): Promise<Response> {
  requireNetworkFor(url);
  try {
    return await send();
  } catch (error) {
    if (error instanceof TypeError) {
      throw new TypeError(`${method} ${new URL(url).pathname}: ${error.message}`);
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

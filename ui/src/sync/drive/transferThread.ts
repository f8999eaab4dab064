// Runs the sync's transfer work (a file's digest and sealing, an upload's body built and sent) in
// its worker when the web view can start one, else in the page: both give the same digests, the
// same sealed bytes and the same requests on the wire; the worker only keeps the page's thread
// free meanwhile. Bytes are copied into each message, never taken from the page: an upload sent
// again after a token renewal, or an item read once and sealed twice, still has them.
import { encryptBlob, sha256Hex } from "../formats/e2ee";
import { sendUpload, type UploadRequest } from "./uploadBodies";

export type TransferJob =
  | { kind: "send"; request: UploadRequest }
  | { kind: "digest"; bytes: Uint8Array }
  | { kind: "seal"; key: number; bytes: Uint8Array; name: string }
  | { kind: "key"; key: number; value: CryptoKey };

export interface WorkerFailure {
  name: string;
  message: string;
}

/** The drive's whole answer to an upload; `bodyFailure` when reading its body failed after the status came. */
export interface UploadAnswer {
  status: number;
  statusText: string;
  headers: [string, string][];
  body: ArrayBuffer | null;
  bodyFailure?: WorkerFailure;
}

export type TransferAnswer = { ready: true } | { id: number; result: unknown } | { id: number; failure: WorkerFailure };

interface Waiting {
  answer: (message: Exclude<TransferAnswer, { ready: true }>) => void;
  /** The worker died; `started`: it had loaded, so a request handed to it may be on the wire. */
  lost: (started: boolean) => void;
}

let worker: Worker | null | undefined;
let started = false;
let nextId = 0;
const waiting = new Map<number, Waiting>();

function transferWorker(): Worker | null {
  if (worker !== undefined) return worker;
  if (typeof Worker === "undefined") return (worker = null);
  try {
    worker = new Worker(new URL("./transfer.worker.ts", import.meta.url), { type: "module" });
  } catch {
    return (worker = null);
  }
  worker.onmessage = (event: MessageEvent<TransferAnswer>) => {
    const message = event.data;
    if ("ready" in message) {
      started = true;
      return;
    }
    const entry = waiting.get(message.id);
    waiting.delete(message.id);
    entry?.answer(message);
  };
  // A worker that cannot start (or dies) leaves the work to the page, for good.
  worker.onerror = () => {
    worker?.terminate();
    worker = null;
    const sent = started;
    started = false;
    const pending = [...waiting.values()];
    waiting.clear();
    pending.forEach((entry) => entry.lost(sent));
  };
  return worker;
}

function errorOf({ name, message }: WorkerFailure): Error {
  if (name === "TypeError") return new TypeError(message);
  if (name === "AbortError") return new DOMException(message, "AbortError");
  return Object.assign(new Error(message), { name });
}

/** A view of its own buffer: posting a view copies its whole buffer. */
const ownBytes = (bytes: Uint8Array) => (bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes : bytes.slice());

/**
 * `job` done in the worker, its answer read by `read`; `inPage` does the same in the page when no
 * worker can take it. A send the worker may have put on the wire before it died fails as
 * unanswered rather than going out twice.
 */
function run<T>(job: TransferJob, read: (result: unknown) => T, inPage: () => Promise<T>, signal: AbortSignal | null = null): Promise<T> {
  const target = transferWorker();
  if (!target) return inPage();
  if (signal?.aborted) return Promise.reject(signal.reason as Error);
  return new Promise<T>((resolve, reject) => {
    const id = nextId++;
    const onAbort = () => {
      if (!waiting.delete(id)) return;
      target.postMessage({ id, abort: true });
      reject(signal!.reason as Error);
    };
    const done = () => signal?.removeEventListener("abort", onAbort);
    const fallBack = () => {
      done();
      inPage().then(resolve, reject);
    };
    waiting.set(id, {
      answer: (message) => {
        done();
        if ("failure" in message) reject(errorOf(message.failure));
        else resolve(read(message.result));
      },
      lost: (sent) => {
        if (job.kind !== "send" || !sent) return fallBack();
        done();
        reject(new TypeError("the sync's transfer worker stopped"));
      },
    });
    signal?.addEventListener("abort", onAbort, { once: true });
    try {
      target.postMessage({ id, job });
    } catch {
      // What cannot be posted (a key the engine will not clone) is done in the page.
      waiting.delete(id);
      fallBack();
    }
  });
}

/** Statuses whose answer has no body (a Response refuses one for them). */
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function responseOf({ status, statusText, headers, body, bodyFailure }: UploadAnswer): Response {
  // A body cut off after the status fails its reading, as it would have in the page.
  const stream = bodyFailure ? new ReadableStream({ start: (controller) => controller.error(errorOf(bodyFailure)) }) : body;
  return new Response(NULL_BODY_STATUSES.has(status) ? null : stream, { status, statusText, headers });
}

/** Builds an upload's body and sends it. */
export function sendUploadRequest(request: UploadRequest, signal: AbortSignal | null): Promise<Response> {
  const job: TransferJob = { kind: "send", request: { ...request, bytes: ownBytes(request.bytes) } };
  return run(
    job,
    (result) => responseOf(result as UploadAnswer),
    () => sendUpload(request, signal),
    signal,
  );
}

/** The SHA-256 of `bytes` as lower-case hex. */
export function digestHex(bytes: Uint8Array): Promise<string> {
  return run(
    { kind: "digest", bytes: ownBytes(bytes) },
    (result) => result as string,
    () => sha256Hex(bytes),
  );
}

/** The numbers the worker knows the sync keys by: a key is posted once, not with every file. */
const keyNumbers = new WeakMap<CryptoKey, number>();
let nextKey = 0;

/** `bytes` sealed with `key` for the remote name they go up under. */
export async function sealBlob(key: CryptoKey, bytes: Uint8Array, name: string): Promise<Uint8Array> {
  const inPage = () => encryptBlob(key, bytes, name);
  let number = keyNumbers.get(key);
  if (number === undefined) {
    number = nextKey++;
    // A key the worker cannot take leaves its sealing to the page.
    if (
      !(await run(
        { kind: "key", key: number, value: key },
        () => true,
        async () => false,
      ))
    )
      return inPage();
    keyNumbers.set(key, number);
  }
  return run({ kind: "seal", key: number, bytes: ownBytes(bytes), name }, (result) => result as Uint8Array, inPage);
}

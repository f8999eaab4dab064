// An upload request as the page describes it and how its body is built and sent: the same code
// runs in the upload worker and, when no worker can start, in the page. It imports nothing of the
// page's, so the worker's bundle stays this file.

/** One upload: `bytes` framed by the texts `head` and `tail` (both empty for a plain media body). */
export interface UploadRequest {
  url: string;
  method: "POST" | "PATCH";
  headers: Record<string, string>;
  head: string;
  bytes: Uint8Array;
  tail: string;
}

/** Bodies up to this size are sent as one buffer. */
const JOINED_BODY_MAX_BYTES = 4 * 1024 * 1024;

/**
 * A small body goes as one buffer, which Chromium hands to the network service with the request;
 * a Blob is registered with the browser process and read back from it, a cost every small upload
 * paid. A large body stays a Blob, which joins the parts without another copy of the file.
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

function uploadBody({ head, bytes, tail }: UploadRequest): BodyInit {
  if (head === "" && tail === "") return bytes as Uint8Array<ArrayBuffer>;
  const encoder = new TextEncoder();
  return multipartBody(encoder.encode(head), bytes, encoder.encode(tail));
}

/** Builds the request's body and sends it. */
export function sendUpload(request: UploadRequest, signal: AbortSignal | null): Promise<Response> {
  return fetch(request.url, { method: request.method, headers: request.headers, body: uploadBody(request), signal });
}

// The sync's transfer work off the page's thread: each file's digest and sealing, and each upload's
// body built and sent. Small files one after another cost the page a frame's share in copies and
// request hand-overs while the vault scrolled. Answers go back whole, their buffers transferred.
import { encryptBlob, sha256Hex } from "../formats/e2ee";
import type { TransferAnswer, TransferJob, WorkerFailure } from "./transferThread";
import { sendUpload } from "./uploadBodies";

const sending = new Map<number, AbortController>();
const keys = new Map<number, CryptoKey>();
const answer = (message: TransferAnswer, transfer: Transferable[] = []) => self.postMessage(message, { transfer });
const failureOf = (error: unknown): WorkerFailure =>
  error instanceof Error ? { name: error.name, message: error.message } : { name: "Error", message: String(error) };

async function send(id: number, job: Extract<TransferJob, { kind: "send" }>): Promise<void> {
  const controller = new AbortController();
  sending.set(id, controller);
  try {
    const response = await sendUpload(job.request, controller.signal);
    const head = { status: response.status, statusText: response.statusText, headers: [...response.headers] };
    try {
      const body = response.body ? await response.arrayBuffer() : null;
      if (sending.delete(id)) answer({ id, result: { ...head, body } }, body ? [body] : []);
    } catch (error) {
      if (sending.delete(id)) answer({ id, result: { ...head, body: null, bodyFailure: failureOf(error) } });
    }
  } catch (error) {
    if (sending.delete(id)) answer({ id, failure: failureOf(error) });
  }
}

self.onmessage = async (event: MessageEvent<{ id: number; job: TransferJob } | { id: number; abort: true }>) => {
  const message = event.data;
  if ("abort" in message) {
    sending.get(message.id)?.abort();
    sending.delete(message.id);
    return;
  }
  const { id, job } = message;
  try {
    if (job.kind === "send") return await send(id, job);
    if (job.kind === "digest") return answer({ id, result: await sha256Hex(job.bytes) });
    if (job.kind === "key") {
      keys.set(job.key, job.value);
      return answer({ id, result: true });
    }
    const key = keys.get(job.key);
    if (!key) throw new Error("the sync key was not given to the transfer worker");
    const sealed = await encryptBlob(key, job.bytes, job.name);
    answer({ id, result: sealed }, [sealed.buffer]);
  } catch (error) {
    answer({ id, failure: failureOf(error) });
  }
};

answer({ ready: true });

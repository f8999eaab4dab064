// Runs a templates export's build in its worker when the web view can start one, else in the
// page: both give the same bytes; the worker only keeps the page's thread free meanwhile (5,000
// templates are about 21 MB of indented text). The templates go over in slices with a turn of
// the page's event loop between them: copied in one message, 5,000 of them held WebKitGTK's
// thread for a long stretch.
import type { Persona, PromptTemplate, TemplateFolder } from "../ipc";
import { templatesExportCall, type TemplatesExportCall } from "./logic/exportDocuments";
import type { TemplatesExportMessage } from "./templatesExport.worker";

interface Answer {
  id: number;
  call?: TemplatesExportCall | null;
  error?: string;
}

let worker: Worker | null | undefined;
let nextId = 0;
const waiting = new Map<
  number,
  { resolve: (call: TemplatesExportCall | null) => void; reject: (error: Error) => void; inPage: () => void }
>();

function exportWorker(): Worker | null {
  if (worker !== undefined) return worker;
  if (typeof Worker === "undefined") return (worker = null);
  try {
    worker = new Worker(new URL("./templatesExport.worker.ts", import.meta.url), { type: "module" });
  } catch {
    return (worker = null);
  }
  worker.onmessage = (event: MessageEvent<Answer>) => {
    const entry = waiting.get(event.data.id);
    if (!entry) return;
    waiting.delete(event.data.id);
    if (event.data.error !== undefined) entry.reject(new Error(event.data.error));
    else entry.resolve(event.data.call ?? null);
  };
  // A worker that cannot start (or dies) leaves the work to the page, for good.
  worker.onerror = () => {
    worker?.terminate();
    worker = null;
    const pending = [...waiting.values()];
    waiting.clear();
    pending.forEach((entry) => entry.inPage());
  };
  return worker;
}

export function buildTemplatesExportCall(
  templates: PromptTemplate[],
  folders: TemplateFolder[],
  personas: Persona[],
  templateId: string | null | undefined,
  now: Date,
): Promise<TemplatesExportCall | null> {
  const inPage = () => templatesExportCall(templates, folders, personas, templateId, now);
  const target = exportWorker();
  if (!target) return Promise.resolve().then(inPage);
  return new Promise((resolve, reject) => {
    const id = nextId++;
    let inPageDone = false;
    const runInPage = () => {
      if (inPageDone) return;
      inPageDone = true;
      try {
        resolve(inPage());
      } catch (error) {
        reject(error instanceof Error ? error : new Error(String(error)));
      }
    };
    waiting.set(id, { resolve, reject, inPage: runInPage });
    const send = (message: TemplatesExportMessage) => target.postMessage(message);
    void (async () => {
      send({ id, step: "start", folders, personas, templateId: templateId ?? null, now: now.getTime() });
      for (let at = 0; at < templates.length; at += TEMPLATES_PER_MESSAGE) {
        // A worker that died meanwhile has handed the work to the page.
        if (!waiting.has(id)) return;
        send({ id, step: "templates", templates: templates.slice(at, at + TEMPLATES_PER_MESSAGE) });
        await nextTurn();
      }
      if (waiting.has(id)) send({ id, step: "build" });
    })();
  });
}

/** Small enough that copying one slice is a short task for the page. */
const TEMPLATES_PER_MESSAGE = 200;

/** Lets the page draw and answer input before the next slice. */
const nextTurn = () => new Promise<void>((resume) => setTimeout(resume, 0));

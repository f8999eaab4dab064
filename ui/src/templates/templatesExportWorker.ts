// Runs a templates export's build in its worker when the web view can start one, else in the
// page: both give the same bytes; the worker only keeps the page's thread free meanwhile (5,000
// templates are about 21 MB of indented text).
import type { Persona, PromptTemplate, TemplateFolder } from "../ipc";
import { templatesExportCall, type TemplatesExportCall } from "./logic/exportDocuments";
import type { TemplatesExportJob } from "./templatesExport.worker";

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
    waiting.set(id, {
      resolve,
      reject,
      inPage: () => {
        try {
          resolve(inPage());
        } catch (error) {
          reject(error instanceof Error ? error : new Error(String(error)));
        }
      },
    });
    const job: TemplatesExportJob = { id, templates, folders, personas, templateId: templateId ?? null, now: now.getTime() };
    target.postMessage(job);
  });
}

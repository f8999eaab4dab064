// Builds a templates export off the page's thread: the document, its indented text and the save
// call's arguments, handed back as bytes the page passes on without touching. The templates
// arrive a slice at a time, so that copying them here never holds the page's thread for long.
import type { Persona, PromptTemplate, TemplateFolder } from "../ipc";
import { templatesExportCall } from "./logic/exportDocuments";

export type TemplatesExportMessage =
  | { id: number; step: "start"; folders: TemplateFolder[]; personas: Persona[]; templateId: string | null; now: number }
  | { id: number; step: "templates"; templates: PromptTemplate[] }
  | { id: number; step: "build" };

interface Job {
  folders: TemplateFolder[];
  personas: Persona[];
  templateId: string | null;
  now: number;
  templates: PromptTemplate[];
}

const jobs = new Map<number, Job>();

self.onmessage = (event: MessageEvent<TemplatesExportMessage>) => {
  const message = event.data;
  if (message.step === "start") {
    const { folders, personas, templateId, now } = message;
    jobs.set(message.id, { folders, personas, templateId, now, templates: [] });
    return;
  }
  const job = jobs.get(message.id);
  if (!job) return;
  if (message.step === "templates") {
    for (const template of message.templates) job.templates.push(template);
    return;
  }
  jobs.delete(message.id);
  try {
    const call = templatesExportCall(job.templates, job.folders, job.personas, job.templateId, new Date(job.now));
    self.postMessage({ id: message.id, call }, { transfer: call ? [call.argsJson.buffer] : [] });
  } catch (error) {
    self.postMessage({ id: message.id, error: error instanceof Error ? error.message : String(error) });
  }
};

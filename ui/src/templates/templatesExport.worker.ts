// Builds a templates export off the page's thread: the document, its indented text and the save
// call's arguments, handed back as bytes the page passes on without touching.
import type { Persona, PromptTemplate, TemplateFolder } from "../ipc";
import { templatesExportCall } from "./logic/exportDocuments";

export interface TemplatesExportJob {
  id: number;
  templates: PromptTemplate[];
  folders: TemplateFolder[];
  personas: Persona[];
  templateId: string | null;
  now: number;
}

self.onmessage = (event: MessageEvent<TemplatesExportJob>) => {
  const { id, templates, folders, personas, templateId, now } = event.data;
  try {
    const call = templatesExportCall(templates, folders, personas, templateId, new Date(now));
    self.postMessage({ id, call }, { transfer: call ? [call.argsJson.buffer] : [] });
  } catch (error) {
    self.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};

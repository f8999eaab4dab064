import type { PromptTemplate, TemplateFolder } from "../ui/src/ipc";

export interface TemplateLibrary {
  folders: TemplateFolder[];
  templates: PromptTemplate[];
}

export function templateLibrary(options?: { folders?: number; templates?: number; tags?: number; seed?: number }): TemplateLibrary;
export function templateLibrarySql(library: TemplateLibrary): string;

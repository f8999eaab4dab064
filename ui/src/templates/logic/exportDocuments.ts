// The two export files, byte for byte: the templates JSON document and the tag-insights CSV,
// and the file names the save dialog suggests. Nothing in the program reads them back.
import type { Persona, PromptTemplate, TagInsightsExportRow, TemplateFolder } from "../../ipc";

export const TEMPLATES_FORMAT = "quillnook.templates";
export const TEMPLATES_VERSION = 1;

export interface ExportedFolder {
  id: string;
  name: string;
  parentId: string | null;
}

/** A template as exported: the stored fields plus where it sits and whose it is, by name. */
export type ExportedTemplate = Pick<PromptTemplate, "id" | "title" | "description" | "tags" | "variables" | "createdAt" | "updatedAt"> & {
  folderId: string | null;
  folderPath: string[];
  personaId: string | null;
  personaName: string | null;
};

export interface TemplatesExportDocument {
  format: typeof TEMPLATES_FORMAT;
  version: typeof TEMPLATES_VERSION;
  exportedAt: string;
  folders: ExportedFolder[];
  templates: ExportedTemplate[];
}

const STORED_TIMESTAMP = /^(\d{4}-\d{2}-\d{2})[ T](\d{2}:\d{2}:\d{2})$/;

/** "YYYY-MM-DD HH:MM:SS" (or with "T") becomes "YYYY-MM-DDTHH:MM:SSZ"; other texts pass unchanged. */
export function exportTimestamp(text: string): string {
  const match = STORED_TIMESTAMP.exec(text);
  return match ? `${match[1]}T${match[2]}Z` : text;
}

export function buildTemplatesExport(
  templates: readonly PromptTemplate[],
  folders: readonly TemplateFolder[],
  personas: readonly Persona[],
  now: Date,
): TemplatesExportDocument {
  const liveFolders = new Map<string, TemplateFolder>();
  for (const folder of folders) if (!folder.isDeleted) liveFolders.set(folder.id, folder);
  const personaNames = new Map<string, string>();
  for (const persona of personas) if (!persona.isDeleted) personaNames.set(persona.id, persona.name);

  const exported = new Map<string, TemplateFolder>();
  const entries: ExportedTemplate[] = [];
  for (const template of templates) {
    if (template.isDeleted) continue;
    // Up from the template's folder while the next one is live and not yet passed on this walk.
    const chain: TemplateFolder[] = [];
    const passed = new Set<string>();
    let at = template.folderId !== null ? liveFolders.get(template.folderId) : undefined;
    while (at && !passed.has(at.id)) {
      passed.add(at.id);
      chain.unshift(at);
      at = at.parentId !== null ? liveFolders.get(at.parentId) : undefined;
    }
    for (const folder of chain) if (!exported.has(folder.id)) exported.set(folder.id, folder);
    const personaName = template.personaId !== null ? (personaNames.get(template.personaId) ?? null) : null;
    entries.push({
      id: template.id,
      title: template.title,
      description: template.description,
      tags: template.tags.map((tag) => ({ text: tag.text, category: tag.category ?? null, translation: tag.translation ?? null })),
      variables: [...template.variables],
      folderId: chain.length > 0 ? chain[chain.length - 1].id : null,
      folderPath: chain.map((folder) => folder.name),
      personaId: personaName !== null ? template.personaId : null,
      personaName,
      createdAt: exportTimestamp(template.createdAt),
      updatedAt: exportTimestamp(template.updatedAt),
    });
  }

  return {
    format: TEMPLATES_FORMAT,
    version: TEMPLATES_VERSION,
    exportedAt: now.toISOString(),
    folders: [...exported.values()].map((folder) => ({
      id: folder.id,
      name: folder.name,
      parentId: folder.parentId !== null && folder.parentId !== folder.id && exported.has(folder.parentId) ? folder.parentId : null,
    })),
    templates: entries,
  };
}

/** The document as written: two-space indents and one closing line feed. */
export const templatesExportText = (document: TemplatesExportDocument): string => JSON.stringify(document, null, 2) + "\n";

/** A templates export ready to send: its suggested name and save_export_file's arguments as JSON text (UTF-8). */
export interface TemplatesExportCall {
  name: string;
  argsJson: Uint8Array<ArrayBuffer>;
}

/**
 * Every template, or the one with `templateId`, as save_export_file's arguments; null when no
 * template is left to export. The document's text is the one `templatesExportText` writes, and
 * JSON text is always well-formed (a lone surrogate is written as its escape).
 */
export function templatesExportCall(
  templates: readonly PromptTemplate[],
  folders: readonly TemplateFolder[],
  personas: readonly Persona[],
  templateId: string | null | undefined,
  now: Date,
): TemplatesExportCall | null {
  const chosen = templateId ? templates.filter((template) => template.id === templateId) : templates;
  const document = buildTemplatesExport(chosen, folders, personas, now);
  if (document.templates.length === 0) return null;
  const name = exportFileName("templates", "json", now);
  const args = `{"kind":"json","suggestedName":${JSON.stringify(name)},"contents":${JSON.stringify(templatesExportText(document))}}`;
  return { name, argsJson: new TextEncoder().encode(args) };
}

/** A cell a spreadsheet cannot read as a formula, quoted when it holds a quote, comma or line break. */
export function csvCell(text: string): string {
  const guarded = /^[=+\-@\t\r]/.test(text) ? `'${text}` : text;
  return /["\r\n,]/.test(guarded) ? `"${guarded.replace(/"/g, '""')}"` : guarded;
}

export const TAG_INSIGHTS_HEADER = ["Tag Name", "Category", "Count", "Associated Personas", "First Seen (UTC)", "Last Seen (UTC)"];

/** A byte-order mark, the header and one line per row, each line ended by CRLF. */
export function buildTagInsightsCsv(rows: readonly TagInsightsExportRow[], label: (category: string | null) => string): string {
  const line = (cells: readonly string[]) => cells.map(csvCell).join(",");
  const lines = [line(TAG_INSIGHTS_HEADER)];
  for (const row of rows) {
    lines.push(line([row.tagEn, label(row.category || null), String(row.count), row.personaNames.join("; "), row.firstSeen, row.lastSeen]));
  }
  return "\ufeff" + lines.join("\r\n") + "\r\n";
}

const twoDigits = (value: number) => String(value).padStart(2, "0");

/** "quillnook-<kind>-YYYYMMDD.<extension>" with the local date. */
export function exportFileName(kind: string, extension: string, date: Date): string {
  const day = `${String(date.getFullYear()).padStart(4, "0")}${twoDigits(date.getMonth() + 1)}${twoDigits(date.getDate())}`;
  return `quillnook-${kind}-${day}.${extension}`;
}

// The export buttons' hook: builds a file's whole text from command results and hands it to
// save_export_file, which alone asks the user where to write it.
import { useCallback, useRef, useState } from "react";
import { interpolate, useT } from "../i18n";
import { commands, unwrapCommandResult, type ExportFileKind } from "../ipc";
import { categoryLabel } from "../library/categories";
import { errorMessageText, useToastActions } from "../shell/primitives";
import { buildTagInsightsCsv, buildTemplatesExport, exportFileName, templatesExportText } from "./logic/exportDocuments";

export interface DataExport {
  /** Every template, or the one with this id. */
  exportTemplates: (templateId?: string | null) => Promise<void>;
  /** The tag statistics of one persona, or of all with null. */
  exportTagInsights: (personaId: string | null) => Promise<void>;
  /** True while an export of this hook instance runs. */
  busy: boolean;
}

interface ExportFile {
  name: string;
  contents: string;
}

export async function buildTemplatesExportFile(templateId: string | null | undefined, now: Date = new Date()): Promise<ExportFile | null> {
  const [templates, folders, personas] = await Promise.all([
    commands.listPromptTemplates().then(unwrapCommandResult),
    commands.listTemplateFolders().then(unwrapCommandResult),
    commands.listPersonas().then(unwrapCommandResult),
  ]);
  const chosen = templateId ? templates.filter((template) => template.id === templateId) : templates;
  const document = buildTemplatesExport(chosen, folders, personas, now);
  if (document.templates.length === 0) return null;
  return { name: exportFileName("templates", "json", now), contents: templatesExportText(document) };
}

export async function buildTagInsightsExportFile(personaId: string | null, now: Date = new Date()): Promise<ExportFile | null> {
  const rows = unwrapCommandResult(await commands.getTagInsightsExport(personaId));
  if (rows.length === 0) return null;
  return { name: exportFileName("tag-insights", "csv", now), contents: buildTagInsightsCsv(rows, categoryLabel) };
}

export function useDataExport(): DataExport {
  const t = useT().dataExport;
  const { showToast } = useToastActions();
  const [busy, setBusy] = useState(false);
  // A second click before the first render of busy must not open a second dialog.
  const running = useRef(false);

  const run = useCallback(
    async (kind: ExportFileKind, build: () => Promise<ExportFile | null>) => {
      if (running.current) return;
      running.current = true;
      setBusy(true);
      try {
        const file = await build();
        if (!file) {
          showToast(t.nothingToExport, "info");
          return;
        }
        const saved = unwrapCommandResult(await commands.saveExportFile(kind, file.name, file.contents));
        if (saved !== null) showToast(t.saved, "success");
      } catch (error) {
        showToast(interpolate(t.failed, { error: errorMessageText(error) }), "error");
      } finally {
        running.current = false;
        setBusy(false);
      }
    },
    [showToast, t],
  );

  return {
    exportTemplates: useCallback((templateId?: string | null) => run("json", () => buildTemplatesExportFile(templateId)), [run]),
    exportTagInsights: useCallback((personaId: string | null) => run("csv", () => buildTagInsightsExportFile(personaId)), [run]),
    busy,
  };
}

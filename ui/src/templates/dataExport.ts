// The export buttons' hook: builds a file's whole text from command results and hands it to
// save_export_file, which alone asks the user where to write it.
import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useCallback, useRef, useState } from "react";
import { interpolate, useT } from "../i18n";
import { commands, invokeJson, unwrapCommandResult, wrapCommandResult, type ExportFileKind, type Result } from "../ipc";
import { categoryLabel } from "../library/categories";
import { PERSONAS_QUERY_KEY } from "../library/queries";
import { failureMessage, useToastActions } from "../shell";
import { buildTagInsightsCsv, exportFileName } from "./logic/exportDocuments";
import { PROMPT_TEMPLATES_KEY, TEMPLATE_FOLDERS_KEY } from "./queries";
import { buildTemplatesExportCall } from "./templatesExportWorker";

export interface DataExport {
  /** Every template, or the one with this id. */
  exportTemplates: (templateId?: string | null) => Promise<void>;
  /** The tag statistics of one persona, or of all with null. */
  exportTagInsights: (personaId: string | null) => Promise<void>;
  /** True while an export of this hook instance runs. */
  busy: boolean;
}

/** A file to save: its whole text, or save_export_file's arguments already written as JSON. */
type ExportFile = { name: string; contents: string } | { name: string; argsJson: Uint8Array };

const EXPORTED_FAMILIES: readonly string[] = [PROMPT_TEMPLATES_KEY[0], TEMPLATE_FOLDERS_KEY[0]];

/** Resolves once no template or folder write of the page is in flight. */
export function templateWritesSettled(queryClient: QueryClient): Promise<void> {
  const cache = queryClient.getMutationCache();
  const writing = () =>
    cache.findAll({ status: "pending" }).some((mutation) => EXPORTED_FAMILIES.includes(String(mutation.options.mutationKey?.[0])));
  if (!writing()) return Promise.resolve();
  return new Promise((settled) => {
    const stop = cache.subscribe(() => {
      if (writing()) return;
      stop();
      settled();
    });
  });
}

/**
 * The three lists as the store holds them once the page's pending template and folder writes
 * have answered: an export clicked right after an edit (a title field left by that very click)
 * carries the edit. A list the page already holds is used as it is unless a write or a pull has
 * marked it out of date since (every write invalidates its family, and so does a pull); the
 * document is built and written as text in a worker.
 */
export async function buildTemplatesExportFile(
  queryClient: QueryClient,
  templateId: string | null | undefined,
  now: Date = new Date(),
): Promise<ExportFile | null> {
  await templateWritesSettled(queryClient);
  const read = <T>(queryKey: readonly string[], list: () => Promise<Result<T, string>>) =>
    queryClient.fetchQuery({ queryKey, queryFn: async () => unwrapCommandResult(await list()), staleTime: Infinity });
  const [templates, folders, personas] = await Promise.all([
    read(PROMPT_TEMPLATES_KEY, () => commands.listPromptTemplates()),
    read(TEMPLATE_FOLDERS_KEY, () => commands.listTemplateFolders()),
    read(PERSONAS_QUERY_KEY, () => commands.listPersonas()),
  ]);
  return buildTemplatesExportCall(templates, folders, personas, templateId, now);
}

export async function buildTagInsightsExportFile(personaId: string | null, now: Date = new Date()): Promise<ExportFile | null> {
  const rows = unwrapCommandResult(await commands.getTagInsightsExport(personaId));
  if (rows.length === 0) return null;
  return { name: exportFileName("tag-insights", "csv", now), contents: buildTagInsightsCsv(rows, categoryLabel) };
}

export function useDataExport(): DataExport {
  const texts = useT();
  const t = texts.dataExport;
  const { showToast } = useToastActions();
  const queryClient = useQueryClient();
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
        const saved = unwrapCommandResult(
          "argsJson" in file
            ? await wrapCommandResult(invokeJson<string | null>("save_export_file", file.argsJson))
            : await commands.saveExportFile(kind, file.name, file.contents),
        );
        if (saved !== null) showToast(interpolate(t.savedTo, { path: saved }), "success");
      } catch (error) {
        showToast(interpolate(t.failed, { error: failureMessage(texts, error) }), "error");
      } finally {
        running.current = false;
        setBusy(false);
      }
    },
    [showToast, t, texts],
  );

  return {
    exportTemplates: useCallback(
      (templateId?: string | null) => run("json", () => buildTemplatesExportFile(queryClient, templateId)),
      [run, queryClient],
    ),
    exportTagInsights: useCallback((personaId: string | null) => run("csv", () => buildTagInsightsExportFile(personaId)), [run]),
    busy,
  };
}

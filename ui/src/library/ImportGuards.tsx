// The import queue lives in the page, so a quit would drop the files still queued. While some are,
// the back end holds a close back and the page asks first; the page also keeps a small record of
// them, so that a start after a quit (or after the process died) says which never went in.
import { useEffect, useMemo, useState } from "react";
import { interpolate, pluralText, useI18n } from "../i18n";
import { commands } from "../ipc/client";
import { effectListener, IMPORT_CLOSE_REQUESTED_EVENT, listen } from "../ipc/events";
import { Modal } from "../shell";
import { fileName, readUnfinishedImports, writeUnfinishedImports, type UnfinishedImport } from "./importBatches";
import { useImportRunner } from "./importRunner";
import { usePendingImports } from "./pendingImports";
import { AccentDialogButton, DialogFooter } from "./persona/DialogFooter";

/** Files of the list the notice names before it only counts the rest. */
export const NAMED_UNFINISHED = 12;

/** Keeps the back end's flag and the page's record equal to the files still queued. */
function useQueuedImportsReport(): UnfinishedImport[] {
  const { pendingImports } = usePendingImports();
  const queued = useMemo(
    () => pendingImports.filter((pending) => pending.imageId === undefined).map(({ path, personaId }) => ({ path, personaId })),
    [pendingImports],
  );
  const anyQueued = queued.length > 0;
  useEffect(() => {
    commands.setImportsQueued(anyQueued).catch((error: unknown) => console.error("setImportsQueued failed", error));
  }, [anyQueued]);
  useEffect(() => writeUnfinishedImports(queued), [queued]);
  return queued;
}

function CloseQuestion({ count, onClose }: { count: number; onClose: () => void }) {
  const { locale, t } = useI18n();
  const texts = t.vault.importing.closeGuard;
  return (
    <Modal
      title={texts.title}
      width={440}
      onCancel={onClose}
      footer={
        <DialogFooter cancelLabel={texts.quit} onCancel={() => void commands.quitApp()}>
          <AccentDialogButton autoFocus onClick={onClose}>
            {texts.keepGoing}
          </AccentDialogButton>
        </DialogFooter>
      }
    >
      <p style={{ margin: 0 }}>{pluralText(locale, count, { one: texts.bodyOne, other: texts.bodyOther })}</p>
    </Modal>
  );
}

function UnfinishedNotice({ files, onClose }: { files: readonly UnfinishedImport[]; onClose: () => void }) {
  const { locale, t } = useI18n();
  const texts = t.vault.importing.unfinished;
  const { importPaths } = useImportRunner();
  const importAgain = () => {
    // Each persona's files as one batch, in the order they were queued.
    const byPersona = new Map<string | undefined, string[]>();
    for (const { path, personaId } of files) byPersona.set(personaId, [...(byPersona.get(personaId) ?? []), path]);
    for (const [personaId, paths] of byPersona) importPaths(paths, personaId);
    onClose();
  };
  const named = files.slice(0, NAMED_UNFINISHED);
  return (
    <Modal
      title={texts.title}
      width={480}
      onCancel={onClose}
      footer={
        <DialogFooter cancelLabel={texts.dismiss} onCancel={onClose}>
          <AccentDialogButton onClick={importAgain}>{texts.importAgain}</AccentDialogButton>
        </DialogFooter>
      }
    >
      <p style={{ marginBottom: "var(--space-2)" }}>{pluralText(locale, files.length, { one: texts.bodyOne, other: texts.bodyOther })}</p>
      <ul className="unfinished-imports selectable-text">
        {named.map(({ path }, index) => (
          <li key={`${index}-${path}`} title={path}>
            {fileName(path)}
          </li>
        ))}
        {files.length > named.length && <li>{interpolate(texts.more, { count: files.length - named.length })}</li>}
      </ul>
    </Modal>
  );
}

export function ImportGuards() {
  // Read before this page writes its own record: what the last page left queued.
  const [unfinished, setUnfinished] = useState<readonly UnfinishedImport[]>(() => readUnfinishedImports());
  const queued = useQueuedImportsReport();
  const [asked, setAsked] = useState(false);
  useEffect(() => effectListener(() => listen(IMPORT_CLOSE_REQUESTED_EVENT, () => setAsked(true))), []);
  // The last file went in while the question stood: a later batch asks afresh.
  if (asked && queued.length === 0) setAsked(false);

  return (
    <>
      {asked && queued.length > 0 ? <CloseQuestion count={queued.length} onClose={() => setAsked(false)} /> : null}
      {unfinished.length > 0 ? <UnfinishedNotice files={unfinished} onClose={() => setUnfinished([])} /> : null}
    </>
  );
}

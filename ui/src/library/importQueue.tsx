// The import control: files dropped on the window or picked in the open dialog go to the page's
// import queue (importRunner) as one batch; the control shows how far its batches are, with the
// files refused so far, and one button stops the rest of them.
import { useEffect, useRef, useState } from "react";
import { interpolate, pluralText, useI18n, useT } from "../i18n";
import { DRAG_DROP_EVENT, DRAG_ENTER_EVENT, DRAG_LEAVE_EVENT, DRAG_OVER_EVENT, type DragPathsPayload } from "../ipc/dragEvents";
import { effectListener, listenEach, type ShellEvent } from "../ipc/events";
import { invoke } from "../ipc/transport";
import { ALLOWED_EXTENSIONS, progressOf } from "./importBatches";
import { useImportRunner } from "./importRunner";
import "./library.css";

/** Asks the shell's open dialog for image files; a cancelled dialog gives none. */
async function pickImagePaths(): Promise<string[]> {
  const picked = await invoke<string | string[] | null>("plugin:dialog|open", {
    options: { multiple: true, filters: [{ name: "Images", extensions: [...ALLOWED_EXTENSIONS] }] },
  });
  if (picked === null || picked === undefined) return [];
  return Array.isArray(picked) ? picked : [picked];
}

function PlusGlyph() {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round">
      <path d="M6 1.5v9M1.5 6h9" />
    </svg>
  );
}

function UploadGlyph() {
  return (
    <svg
      width="36"
      height="36"
      viewBox="0 0 24 24"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.6"
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      <path d="M12 15V4M7.5 8.5 12 4l4.5 4.5" />
      <path d="M4 15v3.5A1.5 1.5 0 0 0 5.5 20h13a1.5 1.5 0 0 0 1.5-1.5V15" />
    </svg>
  );
}

function DropOverlay() {
  const text = useT().vault.importing.dropToImport;
  return (
    <div className="import-drop-overlay" aria-hidden="true">
      <div className="import-drop-overlay__frame">
        <div className="import-drop-overlay__panel">
          <UploadGlyph />
          <span>{text}</span>
        </div>
      </div>
    </div>
  );
}

/** How far this control's batches are: "n of N", the files refused so far, and the stop button. */
function ImportProgress({ done, total, refused, onStop }: { done: number; total: number; refused: number; onStop: () => void }) {
  const { locale, t } = useI18n();
  const texts = t.vault.importing;
  const text = interpolate(texts.progress, { current: Math.min(done + 1, total), total });
  const refusedText = refused > 0 ? pluralText(locale, refused, { one: texts.refusedOne, other: texts.refusedOther }) : null;
  return (
    <div className="import-progress">
      <div
        className="progress-track import-progress__bar"
        role="progressbar"
        aria-label={texts.progressLabel}
        aria-valuemin={0}
        aria-valuemax={total}
        aria-valuenow={done}
        aria-valuetext={refusedText ? `${text} · ${refusedText}` : text}
      >
        <div className="progress-fill" style={{ width: `${(done / total) * 100}%` }} />
      </div>
      <span className="import-progress__text">{text}</span>
      {refusedText && <span className="import-progress__refused">{refusedText}</span>}
      <button type="button" className="import-progress__stop" title={texts.stopTitle} onClick={onStop}>
        {texts.stop}
      </button>
    </div>
  );
}

export function ImportControl({ personaId }: { personaId?: string }) {
  const { importPaths, batches, stopBatches, lastFailure } = useImportRunner();
  const texts = useT().vault.importing;
  const [dragging, setDragging] = useState(false);

  // The drag events reach the newest import function without subscribing again.
  const importDropped = useRef((paths: readonly string[]) => importPaths(paths, personaId));
  importDropped.current = (paths) => importPaths(paths, personaId);

  useEffect(
    () =>
      effectListener(() =>
        listenEach([
          [DRAG_ENTER_EVENT, () => setDragging(true)],
          [DRAG_OVER_EVENT, () => setDragging(true)],
          [
            DRAG_DROP_EVENT,
            (event: ShellEvent<DragPathsPayload>) => {
              setDragging(false);
              importDropped.current(event.payload?.paths ?? []);
            },
          ],
          [DRAG_LEAVE_EVENT, () => setDragging(false)],
        ]),
      ),
    [personaId],
  );

  const pick = () => {
    pickImagePaths().then(
      (paths) => importDropped.current(paths),
      (error: unknown) => console.error("Open dialog failed:", error),
    );
  };

  const progress = progressOf(batches.filter((batch) => batch.personaId === personaId));
  const busy = progress !== null;
  const failure = lastFailure !== null && lastFailure.personaId === personaId ? lastFailure.message : null;
  return (
    <div className="import-control">
      <div className="import-control__row">
        <span className="import-control__hint">{texts.dropHint}</span>
        <button type="button" className="accent-glass-button import-control__button" disabled={busy} onClick={pick}>
          <PlusGlyph />
          {busy ? texts.busy : texts.addImages}
        </button>
      </div>
      {progress && progress.total > 1 ? <ImportProgress {...progress} onStop={() => stopBatches(personaId)} /> : null}
      {failure !== null ? (
        <div role="alert" className="import-control__error">
          {failure}
        </div>
      ) : null}
      {dragging ? <DropOverlay /> : null}
    </div>
  );
}

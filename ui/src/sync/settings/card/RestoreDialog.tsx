import { interpolate } from "../../../i18n";
import { Modal } from "../../../shell";
import { DiskFullLines } from "../notices";
import { RunOutcome } from "./RunOutcome";
import { SyncAlert } from "./SyncAlert";
import type { ProviderCard } from "./useProviderCard";

/** The restore from a drive that already holds a backup: Start, then the run, then how it ended. */
export function RestoreDialog({ card, imageCount }: { card: ProviderCard; imageCount: number }) {
  const { label, texts, running, doneText, failure, failureText, starting, startRun, connectedLine, setRestorePrompt, number, download } =
    card;
  return (
    <Modal
      title={texts.restore.title}
      width={520}
      onCancel={() => setRestorePrompt(null)}
      footer={
        <div className="sync-dialog-actions">
          {running || doneText || (failure && failure !== "SyncAbortedError") ? (
            <button type="button" className="sync-button" onClick={() => setRestorePrompt(null)}>
              {running ? texts.firstSync.background : texts.firstSync.close}
            </button>
          ) : (
            <>
              <button type="button" className="sync-button" onClick={() => setRestorePrompt(null)}>
                {texts.restore.cancel}
              </button>
              <button type="button" className="sync-button" data-primary="true" disabled={starting} onClick={() => startRun("pull-only")}>
                {starting ? texts.restore.starting : texts.restore.start}
              </button>
            </>
          )}
        </div>
      }
    >
      <p>{connectedLine}</p>
      <RunOutcome card={card}>
        {failure && failure !== "SyncAbortedError" ? (
          <SyncAlert>
            {download?.diskFull ? <DiskFullLines interruption={download} resume={texts.restore.diskFullResume} /> : failureText}
          </SyncAlert>
        ) : (
          <>
            <p>{imageCount > 0 ? interpolate(texts.restore.readyWithCount, { count: number(imageCount) }) : texts.restore.ready}</p>
            <p>{interpolate(texts.restore.hint, { provider: label })}</p>
          </>
        )}
      </RunOutcome>
    </Modal>
  );
}

import { Modal } from "../../../shell";
import { CardPreflightPanel } from "./CardPreflightPanel";
import { RunOutcome } from "./RunOutcome";
import { SyncAlert } from "./SyncAlert";
import type { ProviderCard } from "./useProviderCard";

/** The first backup's dialog: its pre-flight, then the run, then how it ended. */
export function FirstSyncDialog({ card }: { card: ProviderCard }) {
  const { texts, running, doneText, preflight, report, connectedLine, setFirstSyncOpen } = card;
  return (
    <Modal
      title={texts.firstSync.title}
      width={520}
      onCancel={() => {
        setFirstSyncOpen(false);
        if (!running) preflight.reset();
      }}
      footer={
        running || doneText || preflight.error ? (
          <div className="sync-dialog-actions">
            <button
              type="button"
              className="sync-button"
              onClick={() => {
                setFirstSyncOpen(false);
                if (!running) preflight.reset();
              }}
            >
              {running ? texts.firstSync.background : texts.firstSync.close}
            </button>
          </div>
        ) : undefined
      }
    >
      <p>{connectedLine}</p>
      <RunOutcome card={card}>
        {preflight.isPending ? (
          <p className="sync-note">{texts.preflight.checking}</p>
        ) : report ? (
          <CardPreflightPanel card={card} report={report} onClosed={() => setFirstSyncOpen(false)} />
        ) : preflight.error ? (
          <SyncAlert>{preflight.error.message}</SyncAlert>
        ) : null}
      </RunOutcome>
    </Modal>
  );
}

import { interpolate } from "../../../i18n";
import { ConnectFailure } from "../queries";
import { SyncAlert } from "./SyncAlert";
import type { ProviderCard } from "./useProviderCard";

/** A drive not connected yet: its Connect button, or why it cannot be connected. */
export function ConnectionSection({ card }: { card: ProviderCard }) {
  const { api, provider, label, texts, connect, resetRun, setRestorePrompt, setUnlockPrompt } = card;
  const error = connect.error;
  const hasClient = api.hasDriveClient(provider);
  return (
    <form
      onSubmit={(event) => {
        event.preventDefault();
        if (!hasClient) return;
        connect.mutate(undefined, {
          onSuccess: (outcome) => {
            resetRun();
            if (outcome.kind !== "restore") return;
            if (outcome.unlocked) setRestorePrompt({ imageCount: outcome.imageCount });
            else setUnlockPrompt({ imageCount: outcome.imageCount });
          },
        });
      }}
    >
      <p>{interpolate(texts.connect.intro, { provider: label })}</p>
      {!hasClient && (
        <SyncAlert tone="warning">
          <p>{interpolate(texts.connect.noClient, { provider: label })}</p>
          <p className="sync-note">{interpolate(texts.connect.noClientHint, { provider: label })}</p>
        </SyncAlert>
      )}
      <div className="sync-actions">
        <button type="submit" className="sync-button" data-primary="true" disabled={connect.isPending || !hasClient}>
          {connect.isPending
            ? texts.connect.connecting
            : connect.isError
              ? texts.connect.retry
              : interpolate(texts.connect.button, { provider: label })}
        </button>
      </div>
      {error && (
        <SyncAlert>
          <p>{error.message}</p>
          {error instanceof ConnectFailure && error.hint && <p className="sync-note">{error.hint}</p>}
        </SyncAlert>
      )}
    </form>
  );
}

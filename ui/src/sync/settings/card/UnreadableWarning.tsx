import { interpolate } from "../../../i18n";
import type { ProviderCard } from "./useProviderCard";
import { SyncAlert } from "./SyncAlert";

/** Skipped objects named by the card at most; the count says how many there were. */
const MAX_NAMED_SKIPS = 10;

const named = (names: readonly string[]) => names.slice(0, MAX_NAMED_SKIPS).join(", ") + (names.length > MAX_NAMED_SKIPS ? ", …" : "");

/**
 * The objects the last run could not read or take and skipped, the pictures it refused
 * because this device holds their originals, and those the drive would not hand over this time,
 * when there were any.
 */
export function UnreadableWarning({ card }: { card: ProviderCard }) {
  const { texts, unreadableText, unreadableNames, keptText, keptNames, heldBackText, heldBackNames } = card;
  return (
    <>
      {unreadableText && (
        <SyncAlert tone="warning">
          <p>{unreadableText}</p>
          {unreadableNames.length > 0 && (
            <p className="sync-note">{interpolate(texts.run.unreadableNames, { names: named(unreadableNames) })}</p>
          )}
        </SyncAlert>
      )}
      {keptText && (
        <SyncAlert tone="warning">
          <p>{keptText}</p>
          <p className="sync-note">{interpolate(texts.run.keptNames, { names: named(keptNames) })}</p>
        </SyncAlert>
      )}
      {heldBackText && (
        <SyncAlert tone="warning">
          <p>{heldBackText}</p>
          <p className="sync-note">{interpolate(texts.run.heldBackNames, { names: named(heldBackNames) })}</p>
        </SyncAlert>
      )}
    </>
  );
}

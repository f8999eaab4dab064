import { interpolate } from "../../../i18n";
import type { ProviderCard } from "./useProviderCard";
import { SyncAlert } from "./SyncAlert";

/** Skipped objects named by the card at most; the count says how many there were. */
const MAX_NAMED_SKIPS = 10;

/** The objects the last run could not read or take and skipped, when there were any. */
export function UnreadableWarning({ card }: { card: ProviderCard }) {
  const { texts, unreadableText, unreadableNames } = card;
  return (
    unreadableText && (
      <SyncAlert tone="warning">
        <p>{unreadableText}</p>
        {unreadableNames.length > 0 && (
          <p className="sync-note">
            {interpolate(texts.run.unreadableNames, {
              names: unreadableNames.slice(0, MAX_NAMED_SKIPS).join(", ") + (unreadableNames.length > MAX_NAMED_SKIPS ? ", …" : ""),
            })}
          </p>
        )}
      </SyncAlert>
    )
  );
}

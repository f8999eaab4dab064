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
      <NamedAlert text={unreadableText} names={unreadableNames} list={texts.run.unreadableNames} />
      <NamedAlert text={keptText} names={keptNames} list={texts.run.keptNames} />
      <NamedAlert text={heldBackText} names={heldBackNames} list={texts.run.heldBackNames} />
    </>
  );
}

/** One kind of object the run left: its sentence, then the names (`list` holds them), if there were any. */
function NamedAlert({ text, names, list }: { text: string | null; names: readonly string[]; list: string }) {
  if (!text) return null;
  return (
    <SyncAlert tone="warning">
      <p>{text}</p>
      {names.length > 0 && <p className="sync-note">{interpolate(list, { names: named(names) })}</p>}
    </SyncAlert>
  );
}

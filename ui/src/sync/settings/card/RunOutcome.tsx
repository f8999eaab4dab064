import type { ReactNode } from "react";
import { CardRunPanel } from "./CardRunPanel";
import type { ProviderCard } from "./useProviderCard";
import { UnreadableWarning } from "./UnreadableWarning";

/** A dialog's body while a run goes or once it is done; otherwise what the dialog has to say. */
export function RunOutcome({ card, children }: { card: ProviderCard; children: ReactNode }) {
  const { running, doneText, texts } = card;
  return running ? (
    <>
      <CardRunPanel card={card} />
      <p className="sync-note">{texts.firstSync.backgroundHint}</p>
    </>
  ) : doneText ? (
    <>
      <p className="sync-done">{doneText}</p>
      <UnreadableWarning card={card} />
    </>
  ) : (
    children
  );
}

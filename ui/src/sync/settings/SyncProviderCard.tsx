// One cloud drive's card on the Sync page: connect, protect the first backup, unlock, restore,
// and then run, watch, pause, stop and repair syncs. Its state lives in useProviderCard; each
// step of the drive has a section of its own.
import { useT } from "../../i18n";
import { failureMessage, useSecureStorageMissing } from "../../shell";
import { ConnectionSection } from "./card/ConnectionSection";
import { PassphraseSection } from "./card/PassphraseSection";
import { RunSection } from "./card/RunSection";
import { SyncAlert } from "./card/SyncAlert";
import { useProviderCard } from "./card/useProviderCard";
import { SignInLostNotice } from "./notices";

export function SyncProviderCard({ provider, label }: { provider: string; label: string }) {
  const card = useProviderCard(provider, label);
  const { status, texts, reconnect } = card;
  const t = useT();
  const keyringMissing = useSecureStorageMissing();

  // Without a keyring no drive can be signed in to: the page's notice says what to install.
  if (keyringMissing) return null;

  // 1. Status
  if (status.isPending)
    return (
      <section className="sync-card">
        <p className="sync-note">{texts.loading}</p>
      </section>
    );
  if (status.isError)
    return (
      <section className="sync-card">
        <SyncAlert>{failureMessage(t, status.error)}</SyncAlert>
      </section>
    );
  const current = status.data;
  if (!current) return null;

  let body: React.ReactNode;
  if (!current.isConnected) body = <ConnectionSection card={card} />;
  else if (!current.isUnlocked && current.signInExpired)
    body = <SignInLostNotice provider={label} pending={reconnect.isPending} error={reconnect.error} onConnect={() => reconnect.mutate()} />;
  else if (!current.isUnlocked) body = <PassphraseSection card={card} current={current} />;
  else body = <RunSection card={card} />;

  return (
    <section className="sync-card" aria-label={label}>
      <h2 className="sync-card-title">{label}</h2>
      {body}
    </section>
  );
}

import { interpolate } from "../../../i18n";
import { Modal } from "../../../shell";
import type { SyncStatus } from "../../status/syncApi";
import { PassphraseField } from "./PassphraseField";
import { SyncAlert } from "./SyncAlert";
import type { ProviderCard } from "./useProviderCard";

/** A connected drive not unlocked yet: the first backup's set-up, or the unlock (a passphrase, or a retry of the stored key). */
export function PassphraseSection({ card, current }: { card: ProviderCard; current: SyncStatus }) {
  const { provider, label, texts, setUp, unlock, preflight, resetRun, passphrase, setPassphrase, mode, setMode } = card;
  const { setFirstSyncOpen, unlockPrompt, setUnlockPrompt, submitUnlock, number } = card;
  if (current.needsSetup) {
    return (
      <form
        onSubmit={(event) => {
          event.preventDefault();
          if (mode === "e2ee" && passphrase.trim() === "") return;
          setUp.mutate(mode === "e2ee" ? { mode, passphrase } : { mode }, {
            onSuccess: () => {
              setPassphrase("");
              resetRun();
              setFirstSyncOpen(true);
              preflight.mutate();
            },
          });
        }}
      >
        <h3>{texts.setup.title}</h3>
        <p>{interpolate(texts.setup.intro, { provider: label })}</p>
        <fieldset className="sync-modes">
          <legend>{texts.connect.modeLabel}</legend>
          {(
            [
              ["standard", texts.connect.modeStandardLabel, texts.connect.modeStandardDescription],
              ["e2ee", texts.connect.modeE2eeLabel, texts.connect.modeE2eeDescription],
            ] as const
          ).map(([value, title, description]) => (
            <label key={value} className="sync-mode" data-selected={mode === value || undefined}>
              <input
                type="radio"
                name={`sync-security-mode-${provider}`}
                value={value}
                checked={mode === value}
                onChange={() => setMode(value)}
              />
              <span>
                <strong>{title}</strong>
                <span className="sync-note">{interpolate(description, { provider: label })}</span>
              </span>
            </label>
          ))}
        </fieldset>
        {mode === "standard" ? (
          <SyncAlert tone="info">{interpolate(texts.connect.modeStandardCaveat, { provider: label })}</SyncAlert>
        ) : (
          <>
            <PassphraseField value={passphrase} onChange={setPassphrase} placeholder={texts.connect.passphrasePlaceholder} />
            <p className="sync-note">{texts.connect.passphraseHint}</p>
            <SyncAlert tone="warning">
              <strong>{texts.connect.warningTitle}</strong>
              <p>{texts.connect.warningBody}</p>
              <p>{texts.connect.warningOtherDevices}</p>
            </SyncAlert>
          </>
        )}
        <div className="sync-actions">
          <button type="submit" className="sync-button" data-primary="true" disabled={setUp.isPending}>
            {setUp.isPending ? texts.setup.saving : texts.setup.button}
          </button>
        </div>
        {setUp.error && <SyncAlert>{setUp.error.message}</SyncAlert>}
      </form>
    );
  }
  if (current.securityMode === "standard") {
    return (
      <>
        <SyncAlert tone="warning">{texts.unlock.standardFailedIntro}</SyncAlert>
        <div className="sync-actions">
          <button type="button" className="sync-button" disabled={unlock.isPending} onClick={() => unlock.mutate(undefined)}>
            {unlock.isPending ? texts.unlock.unlocking : texts.unlock.standardRetry}
          </button>
        </div>
        {unlock.error && <SyncAlert>{unlock.error.message}</SyncAlert>}
      </>
    );
  }
  return unlockPrompt ? (
    <Modal
      title={texts.restore.unlockTitle}
      width={440}
      onCancel={() => {
        setUnlockPrompt(null);
        setPassphrase("");
      }}
    >
      <form onSubmit={submitUnlock}>
        {unlockPrompt.imageCount > 0 && <p>{interpolate(texts.restore.readyWithCount, { count: number(unlockPrompt.imageCount) })}</p>}
        <p>{texts.restore.unlockIntro}</p>
        <PassphraseField value={passphrase} onChange={setPassphrase} placeholder={texts.unlock.passphrasePlaceholder} autoFocus />
        <p className="sync-note">{texts.restore.unlockHint}</p>
        {unlock.error && <SyncAlert>{unlock.error.message}</SyncAlert>}
        <div className="sync-actions">
          <button
            type="button"
            className="sync-button"
            onClick={() => {
              setUnlockPrompt(null);
              setPassphrase("");
            }}
          >
            {texts.restore.cancel}
          </button>
          <button type="submit" className="sync-button" data-primary="true" disabled={unlock.isPending}>
            {unlock.isPending ? texts.unlock.unlocking : texts.unlock.button}
          </button>
        </div>
      </form>
    </Modal>
  ) : (
    <form onSubmit={submitUnlock}>
      <p>{interpolate(texts.unlock.intro, { provider: label })}</p>
      <PassphraseField value={passphrase} onChange={setPassphrase} placeholder={texts.unlock.passphrasePlaceholder} />
      <p className="sync-note">{texts.unlock.hint}</p>
      <div className="sync-actions">
        <button type="submit" className="sync-button" data-primary="true" disabled={unlock.isPending}>
          {unlock.isPending ? texts.unlock.unlocking : texts.unlock.button}
        </button>
      </div>
      {unlock.error && <SyncAlert>{unlock.error.message}</SyncAlert>}
    </form>
  );
}

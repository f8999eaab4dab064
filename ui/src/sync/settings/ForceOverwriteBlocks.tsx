// The two repairs of the troubleshooting section: download everything again, and overwrite the
// drive with this device's data after the user types the confirmation word.
import { useState } from "react";
import { interpolate, useT } from "../../i18n";
import { Modal } from "../../shell";

export const FORCE_PUSH_CONFIRM_WORD = "OVERWRITE";

interface BlockProps {
  provider: string;
  running: boolean;
  onConfirm: () => void;
}

export function ForcePullBlock({ provider, running, onConfirm }: BlockProps) {
  const texts = useT().sync.forcePull;
  const [open, setOpen] = useState(false);
  return (
    <div className="sync-danger-box">
      <strong>{texts.title}</strong>
      <p className="sync-note">{interpolate(texts.caption, { provider })}</p>
      <button type="button" className="sync-button" data-danger="true" disabled={running} onClick={() => setOpen(true)}>
        {texts.button}
      </button>
      {open && (
        <Modal
          title={texts.confirmTitle}
          width={420}
          onCancel={() => setOpen(false)}
          footer={
            <div className="sync-dialog-actions">
              <button type="button" className="sync-button" onClick={() => setOpen(false)}>
                {texts.confirmCancel}
              </button>
              <button
                type="button"
                className="sync-button"
                data-danger="true"
                onClick={() => {
                  setOpen(false);
                  onConfirm();
                }}
              >
                {texts.confirmStart}
              </button>
            </div>
          }
        >
          <p>{interpolate(texts.confirmIntro, { provider })}</p>
          <ul className="sync-list">
            <li>{texts.confirmKeeps}</li>
            <li>{interpolate(texts.confirmFiles, { provider })}</li>
            <li>{texts.confirmDeletes}</li>
            <li>{texts.confirmNoUpload}</li>
            <li>{texts.confirmCost}</li>
          </ul>
        </Modal>
      )}
    </div>
  );
}

export function ForcePushBlock({ provider, running, onConfirm }: BlockProps) {
  const texts = useT().sync.forcePush;
  const [open, setOpen] = useState(false);
  const [word, setWord] = useState("");
  const [invalid, setInvalid] = useState(false);
  const close = () => {
    setOpen(false);
    setWord("");
    setInvalid(false);
  };
  const matches = word.trim() === FORCE_PUSH_CONFIRM_WORD;
  return (
    <div className="sync-danger-box">
      <strong>{interpolate(texts.title, { provider })}</strong>
      <p className="sync-note">{interpolate(texts.caption, { provider })}</p>
      <button type="button" className="sync-button" data-danger="true" disabled={running} onClick={() => setOpen(true)}>
        {texts.button}
      </button>
      {open && (
        <Modal title={interpolate(texts.confirmTitle, { provider })} width={460} onCancel={close}>
          <p>{interpolate(texts.confirmIntro, { provider })}</p>
          <ul className="sync-list">
            <li>
              <strong>{texts.confirmLosesRemote}</strong>
            </li>
            <li>{texts.confirmKeepsLocal}</li>
            <li>{texts.confirmKeepsKey}</li>
            <li>{texts.confirmCost}</li>
          </ul>
          <form
            onSubmit={(event) => {
              event.preventDefault();
              if (!matches) {
                setInvalid(true);
                return;
              }
              close();
              onConfirm();
            }}
          >
            <label className="sync-field">
              <span>{interpolate(texts.confirmTypeLabel, { word: FORCE_PUSH_CONFIRM_WORD })}</span>
              <input
                className="text-input"
                autoFocus
                autoComplete="off"
                spellCheck={false}
                placeholder={FORCE_PUSH_CONFIRM_WORD}
                value={word}
                aria-invalid={invalid || undefined}
                data-invalid={invalid || undefined}
                onChange={(event) => {
                  setWord(event.target.value);
                  setInvalid(false);
                }}
              />
            </label>
            {invalid && (
              <p className="sync-field-error" role="alert">
                {interpolate(texts.confirmMismatch, { word: FORCE_PUSH_CONFIRM_WORD })}
              </p>
            )}
            <div className="sync-actions">
              <button type="button" className="sync-button" onClick={close}>
                {texts.confirmCancel}
              </button>
              <button type="submit" className="sync-button" data-danger="true" aria-disabled={!matches}>
                {texts.confirmStart}
              </button>
            </div>
          </form>
        </Modal>
      )}
    </div>
  );
}
